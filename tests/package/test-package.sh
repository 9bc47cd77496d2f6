#!/usr/bin/env bash
# Builds the Debian packages and checks them twice over.
# Unpacked (dpkg -x): every file of zlt-explorer, zlt-tools, libzltdrv0,
# libzltdrv-dev and python3-zltdrv in its place and nothing else, the soname,
# the shlibs file, the dependencies between them.
# Installed: mmdebstrap makes a fresh minimal Debian root from the mirror apt
# uses on this machine (in BUILD_DIR, removed afterwards); apt installs
# zlt-tools alone into it and no Qt Gui, Widgets or Charts library may come
# with it; zltctl and zlt-busd run there. Then apt installs the rest, and
# zlt-explorer --demo runs offscreen, a C program built with
# `pkg-config --cflags --libs zltdrv` from that root and the installed zltdrv
# Python module each scan the installed zlt-busd through the installed
# libzltdrv0. Last, the module installed offline into a virtual environment
# with pip on this machine scans a zlt-busd too.
#   tests/package/test-package.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
fail() { echo "test-package: $*" >&2; exit 1; }
started=$(date +%s)

debs=$("$here/../../scripts/package.sh" "$build")
pick() { grep "/$1_[^/]*_$2\.deb\$" <<<"$debs" || fail "no $1 package among: $debs"; }
explorer_deb=$(pick zlt-explorer amd64)
tools_deb=$(pick zlt-tools amd64)
lib_deb=$(pick libzltdrv0 amd64)
dev_deb=$(pick libzltdrv-dev amd64)
python_deb=$(pick python3-zltdrv all)
version=$(dpkg-deb -f "$explorer_deb" Version)

work="$build/package-test"
! grep -q " $work/" /proc/mounts || fail "something is still mounted inside $work from an earlier run"
rm -rf "$work"
mkdir -p "$work"
busd_pid=
cleanup() {
    [ -z "$busd_pid" ] || { kill "$busd_pid" 2>/dev/null || true; wait "$busd_pid" 2>/dev/null || true; }
    # Never remove a tree with something still mounted inside it.
    if grep -q " $work/" /proc/mounts; then
        echo "test-package: left $work in place: something is still mounted inside it" >&2
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT

# Every file and link of each package in its place, and nothing else.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
lib="usr/lib/$multiarch"
site=usr/lib/python3/dist-packages
doc() { printf 'usr/share/doc/%s/changelog.gz\nusr/share/doc/%s/copyright\n' "$1" "$1"; }
files_of() {
    rm -rf "$work/unpacked"
    dpkg -x "$1" "$work/unpacked"
    (cd "$work/unpacked" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
}
check_files() {
    local deb="$1" expected actual
    expected=$(sort)
    actual=$(files_of "$deb")
    [ "$actual" = "$expected" ] || fail "$(basename "$deb"): files differ from the expected list:
$(diff <(echo "$expected") <(echo "$actual"))"
}
check_files "$explorer_deb" <<EOF
usr/bin/zlt-explorer
usr/share/applications/zlt-explorer.desktop
usr/share/doc/zlt-explorer/user-guide.md
usr/share/icons/hicolor/scalable/apps/zlt-explorer.svg
usr/share/man/man1/zlt-explorer.1.gz
usr/share/metainfo/zlt-explorer.metainfo.xml
$(doc zlt-explorer)
EOF
check_files "$tools_deb" <<EOF
usr/bin/zlt-busd
usr/bin/zltctl
$lib/wireshark/extcap/zlt-extcap
$lib/wireshark/plugins/zlt.lua
usr/share/man/man1/zlt-busd.1.gz
usr/share/man/man1/zltctl.1.gz
$(doc zlt-tools)
EOF
check_files "$lib_deb" <<EOF
$lib/libzltdrv.so.0
$lib/libzltdrv.so.0.1.0
usr/share/lintian/overrides/libzltdrv0
$(doc libzltdrv0)
EOF
check_files "$dev_deb" <<EOF
usr/include/zltdrv.h
$lib/libzltdrv.so
$lib/pkgconfig/zltdrv.pc
$(doc libzltdrv-dev)
EOF
check_files "$python_deb" <<EOF
$site/zltdrv-$version.dist-info/INSTALLER
$site/zltdrv-$version.dist-info/METADATA
$site/zltdrv-$version.dist-info/WHEEL
$site/zltdrv-$version.dist-info/top_level.txt
$site/zltdrv/__init__.py
$site/zltdrv/_bus.py
$site/zltdrv/_functions.py
$site/zltdrv/_library.py
$(doc python3-zltdrv)
EOF

# The library's soname carries its version; the development link leads to it.
files_of "$lib_deb" >/dev/null
soname=$(objdump -p "$work/unpacked/$lib/libzltdrv.so.0.1.0" | awk '/SONAME/ {print $2}')
[ "$soname" = libzltdrv.so.0 ] || fail "soname is '$soname'"
files_of "$dev_deb" >/dev/null
[ "$(readlink "$work/unpacked/$lib/libzltdrv.so")" = libzltdrv.so.0 ] || fail "libzltdrv.so does not lead to the soname"

# Dependencies: computed from the binaries, none of the desktop's for the
# tools, each library package asked for by what uses it; the shlibs entry.
depends() { dpkg-deb -f "$1" Depends; }
for package in libc6 libqt6core6 libqt6widgets6 libstdc++6; do
    grep -q "\b$package\b" <<<"$(depends "$explorer_deb")" || fail "zlt-explorer Depends lacks $package: $(depends "$explorer_deb")"
done
for package in libqt6core6 libmosquitto1; do
    grep -q "\b$package\b" <<<"$(depends "$tools_deb")" || fail "zlt-tools Depends lacks $package: $(depends "$tools_deb")"
done
! grep -Eq 'libqt6(gui|widgets|charts|opengl)' <<<"$(depends "$tools_deb")" \
    || fail "zlt-tools depends on the desktop: $(depends "$tools_deb")"
grep -q "libzltdrv0 (= $version)" <<<"$(depends "$dev_deb")" || fail "libzltdrv-dev Depends: $(depends "$dev_deb")"
grep -q "libzltdrv0 (>= $version)" <<<"$(depends "$python_deb")" || fail "python3-zltdrv Depends: $(depends "$python_deb")"
dpkg-deb -e "$lib_deb" "$work/control"
grep -qx "libzltdrv 0 libzltdrv0 (= $version)" "$work/control/shlibs" || fail "shlibs: $(cat "$work/control/shlibs")"
for deb in "$explorer_deb" "$tools_deb" "$lib_deb" "$dev_deb" "$python_deb"; do
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$(basename "$deb") has another version"
done

# Manual pages that man formats without a warning.
if command -v man >/dev/null; then
    for page in zlt-explorer zltctl zlt-busd; do
        deb=$tools_deb
        [ "$page" != zlt-explorer ] || deb=$explorer_deb
        files_of "$deb" >/dev/null
        warnings=$(MANWIDTH=80 man --warnings -l "$work/unpacked/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "man page $page: $warnings"
    done
fi
rm -rf "$work/unpacked"
echo "test-package: files and dependencies checked in $(( $(date +%s) - started )) s" >&2

# A C program for the installed header and library, built below once the
# development package is in the root.
cat >"$work/scan.c" <<'EOF'
#include <zltdrv.h>
#include <stdio.h>

int main(void)
{
    char text[512];
    if (InitializeZLT(0, 0) != 0) {
        GetLastErrorText(text);
        fprintf(stderr, "%s\n", text);
        return 1;
    }
    printf("%d\n", (int)GetNumberOfDevices());
    CloseZLT();
    return 0;
}
EOF

# The fresh root: the mirror and suite apt uses on this machine, the packages
# copied in, and everything after that run by the hook while mmdebstrap keeps
# /dev, /proc and /sys mounted inside it. TMPDIR keeps its work in BUILD_DIR.
mkdir "$work/debs" "$work/tmp"
cp "$explorer_deb" "$tools_deb" "$lib_deb" "$dev_deb" "$python_deb" "$work/debs/"
sources=$(ls /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1)
[ -n "$sources" ] || sources=/etc/apt/sources.list
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
root_started=$(date +%s)
TMPDIR="$work/tmp" mmdebstrap --quiet --variant=apt --format=directory \
    --customize-hook="\"$here/in-root.sh\" \"\$1\" \"$work\"" \
    "$suite" "$work/root" "$sources" >"$work/mmdebstrap.log" 2>&1 \
    || fail "in the fresh root: $(tail -40 "$work/mmdebstrap.log")"
grep '^in-root:' "$work/mmdebstrap.log" >&2 || true
echo "test-package: the fresh root made and checked in $(( $(date +%s) - root_started )) s" >&2

# pip in a virtual environment of this machine's python3, offline, from a copy
# of python/ (pip builds in the tree it is given), scanning a zlt-busd through
# the library of the root.
root_lib="$work/root/$lib"
cp -r "$here/../../python" "$work/python"
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install --no-index --no-build-isolation "$work/python" >"$work/pip.out" 2>&1 \
    || fail "pip install into a virtual environment: $(cat "$work/pip.out")"
mkfifo "$work/host-busd.out"
"$build/apps/zlt-busd/zlt-busd" --no-pacing >"$work/host-busd.out" &
busd_pid=$!
read -r terminal <"$work/host-busd.out"
[ -c "$terminal" ] || fail "zlt-busd gave '$terminal'"
scan=$(env -u ZLTDRV_LIBRARY -u PYTHONPATH LD_LIBRARY_PATH="$root_lib" \
    "$work/venv/bin/python" "$work/python/examples/scan.py" --port "$terminal") \
    || fail "examples/scan.py in the virtual environment failed"
[ "$(wc -l <<<"$scan")" -eq 5 ] && grep -q "T7	1234	1.05	3$" <<<"$scan" || fail "venv scan gave: $scan"
[ "$(env -u PYTHONPATH "$work/venv/bin/python" -c 'import zltdrv; print(zltdrv.__file__)')" \
    = "$(echo "$work"/venv/lib/python3*/site-packages/zltdrv/__init__.py)" ] || fail "the venv's zltdrv is not its own"

echo "test-package: the five packages passed in $(( $(date +%s) - started )) s"
