#!/usr/bin/env bash
# Builds python3-zltdrv_VERSION_all.deb, the zltdrv module (python/) for
# Debian's python3, into OUT_DIR and prints its path. The module is built as
# a wheel by Debian's setuptools and wheel (offline) and laid out as Debian's
# Python packages are: /usr/lib/python3/dist-packages, byte-compiled on
# installation by py3compile.
#   packaging/python3-zltdrv/build-deb.sh VERSION OUT_DIR CHANGELOG_GZ
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$here/../../python"
version="$1"
out="$(cd "$2" && pwd)"
changelog="$3"

# The package that ships libzltdrv.so.0, which the module loads by its soname.
library_package="libzltdrv0"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy, so the build leaves nothing behind in the sources.
mkdir "$work/src" "$work/wheel"
cp -r "$source_dir/pyproject.toml" "$source_dir/README.md" "$source_dir/src" "$work/src/"
(cd "$work/src" && /usr/bin/python3 -c \
    'import sys, setuptools.build_meta as b; print(b.build_wheel(sys.argv[1]))' "$work/wheel" >"$work/wheel.log" 2>&1) \
    || { cat "$work/wheel.log" >&2; echo "build-deb: the wheel did not build" >&2; exit 1; }
wheel=$(ls "$work"/wheel/zltdrv-*.whl)
wheel_version=$(basename "$wheel" | cut -d- -f2)
[ "$wheel_version" = "$version" ] || { echo "build-deb: python/pyproject.toml has $wheel_version, the project $version" >&2; exit 1; }

root="$work/root"
site="$root/usr/lib/python3/dist-packages"
mkdir -p "$site" "$root/DEBIAN" "$root/usr/share/doc/python3-zltdrv"
/usr/bin/python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$wheel" "$site"
rm -f "$site"/zltdrv-*.dist-info/RECORD  # dpkg keeps the list of files
printf 'debian\n' >"$site/zltdrv-$version.dist-info/INSTALLER"
install -m 644 "$here/../copyright" "$root/usr/share/doc/python3-zltdrv/copyright"
install -m 644 "$changelog" "$root/usr/share/doc/python3-zltdrv/changelog.gz"
find "$root/usr" -type d -exec chmod 755 {} +
find "$root/usr" -type f -exec chmod 644 {} +

# Byte-compiled on installation and cleaned on removal, as Debian's Python packages do.
cat >"$root/DEBIAN/postinst" <<'EOS'
#!/bin/sh
set -e
if command -v py3compile >/dev/null 2>&1; then
	py3compile -p python3-zltdrv
fi
EOS
cat >"$root/DEBIAN/prerm" <<'EOS'
#!/bin/sh
set -e
if command -v py3clean >/dev/null 2>&1; then
	py3clean -p python3-zltdrv
fi
EOS
chmod 755 "$root/DEBIAN/postinst" "$root/DEBIAN/prerm"

size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
cat >"$root/DEBIAN/control" <<EOS
Package: python3-zltdrv
Source: zlt-explorer
Version: $version
Architecture: all
Maintainer: ZLT Explorer developers <zlt-explorer@example.org>
Installed-Size: $size
Depends: python3:any (>= 3.9), $library_package (>= $version)
Section: python
Priority: optional
Description: ZLT device bus from Python, over libzltdrv
 The zltdrv module gives Python scripts and test benches every operation of
 the libzltdrv C library: zltdrv.Bus opens the ZLT bus (a serial multi-drop
 line of T7 encoders, QC4 counters, VL3 displays and W6 motor and I/O
 modules) in a with-block, each function of zltdrv.h is a method of it, and
 a failure raises zltdrv.ZltError with its status and text.
EOS
(cd "$root" && find usr -type f -exec md5sum {} + | sort -k2) >"$root/DEBIAN/md5sums"
chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

deb="$out/python3-zltdrv_${version}_all.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
