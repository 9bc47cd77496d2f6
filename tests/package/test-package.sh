#!/usr/bin/env bash
# Builds the Debian package, checks that apt would install it (a dry run),
# unpacks it into a fresh root with dpkg -x, checks that every file is in its
# place and nothing else is there, and runs what it installed: zltctl and
# zlt-busd from its bin/, zlt-explorer --demo offscreen, and a C program
# built with `pkg-config --cflags --libs zltdrv` talking to the installed
# zlt-busd through the installed libzltdrv. The same for python3-zltdrv: its
# files and dependency, and the installed module scanning that zlt-busd with
# Debian's python3; and the module installed offline into a virtual
# environment with pip, scanning it too.
#   tests/package/test-package.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
fail() { echo "test-package: $*" >&2; exit 1; }

debs=$("$here/../../scripts/package.sh" "$build")
deb=$(grep '/zlt-explorer_[^/]*_amd64\.deb$' <<<"$debs") || fail "no zlt-explorer package among: $debs"
python_deb=$(grep '/python3-zltdrv_[^/]*_all\.deb$' <<<"$debs") || fail "no python3-zltdrv package among: $debs"
[ -f "$deb" ] && [ -f "$python_deb" ] || fail "packages not made: $debs"

work=$(mktemp -d)
busd_pid=
explorer_pid=
cleanup() {
    for pid in $busd_pid $explorer_pid; do
        kill "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
root="$work/root"
dpkg -x "$deb" "$root"

# Every file and link in its place, and nothing else.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
lib="usr/lib/$multiarch"
expected=$(sort <<EOF2
usr/bin/zlt-busd
usr/bin/zlt-explorer
usr/bin/zltctl
usr/include/zltdrv.h
$lib/libzltdrv.so
$lib/libzltdrv.so.0
$lib/libzltdrv.so.0.1.0
$lib/pkgconfig/zltdrv.pc
usr/share/applications/zlt-explorer.desktop
usr/share/doc/zlt-explorer/changelog.gz
usr/share/doc/zlt-explorer/copyright
usr/share/doc/zlt-explorer/user-guide.md
usr/share/icons/hicolor/scalable/apps/zlt-explorer.svg
usr/share/man/man1/zlt-busd.1.gz
usr/share/man/man1/zlt-explorer.1.gz
usr/share/man/man1/zltctl.1.gz
usr/share/metainfo/zlt-explorer.metainfo.xml
EOF2
)
actual=$(cd "$root" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
[ "$actual" = "$expected" ] || fail "files differ from the expected list:
$(diff <(echo "$expected") <(echo "$actual"))"

# The library's soname carries its version; the links lead to it.
soname=$(objdump -p "$root/$lib/libzltdrv.so.0.1.0" | awk '/SONAME/ {print $2}')
[ "$soname" = libzltdrv.so.0 ] || fail "soname is '$soname'"
[ "$(readlink "$root/$lib/libzltdrv.so")" = libzltdrv.so.0 ] || fail "libzltdrv.so does not lead to the soname"

# Dependencies computed from the binaries, and the library's shlibs entry.
depends=$(dpkg-deb -f "$deb" Depends)
for package in libc6 libqt6core6 libqt6widgets6 libstdc++6; do
    grep -q "\b$package\b" <<<"$depends" || fail "Depends lacks $package: $depends"
done
dpkg-deb -e "$deb" "$work/control"
grep -qx "libzltdrv 0 zlt-explorer (= $(dpkg-deb -f "$deb" Version))" "$work/control/shlibs" \
    || fail "shlibs: $(cat "$work/control/shlibs")"

# apt accepts it: every dependency resolves (a dry run; nothing is installed).
apt-get install --simulate "$deb" >"$work/apt.out" 2>&1 || fail "apt would not install it: $(cat "$work/apt.out")"
grep -q '^Inst zlt-explorer ' "$work/apt.out" || fail "apt dry run: $(cat "$work/apt.out")"

# Manual pages that man formats without a warning.
if command -v man >/dev/null; then
    for page in zlt-explorer zltctl zlt-busd; do
        warnings=$(MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "man page $page: $warnings"
    done
fi

# The installed programs from the PATH.
export PATH="$root/usr/bin:$PATH"
[ "$(command -v zltctl)" = "$root/usr/bin/zltctl" ] || fail "zltctl is not taken from the package"
zltctl --version | grep -qx 'zltctl [0-9.]*' || fail "zltctl --version"
zlt-busd --version | grep -qx 'zlt-busd [0-9.]*' || fail "zlt-busd --version"
scan=$(zltctl --simulate scan)
[ "$(wc -l <<<"$scan")" -eq 5 ] || fail "zltctl --simulate scan gave: $scan"
grep -q "^0	T7	1234	1.05	3$" <<<"$scan" || fail "zltctl --simulate scan gave: $scan"

# zlt-explorer --demo keeps running offscreen until it is stopped.
QT_QPA_PLATFORM=offscreen zlt-explorer --demo >"$work/explorer.out" 2>&1 &
explorer_pid=$!
sleep 3
kill -0 "$explorer_pid" 2>/dev/null || fail "zlt-explorer --demo ended: $(cat "$work/explorer.out")"
kill "$explorer_pid"
wait "$explorer_pid" 2>/dev/null || true
explorer_pid=

# A C program built against the installed header and library through
# pkg-config, on a bus served by the installed zlt-busd.
cat >"$work/scan.c" <<'EOF2'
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
EOF2
# pkg-config reads the unpacked root as if it were the system's.
export PKG_CONFIG_SYSROOT_DIR="$root" PKG_CONFIG_LIBDIR="$root/$lib/pkgconfig"
export PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 PKG_CONFIG_ALLOW_SYSTEM_LIBS=1
grep -qx 'prefix=/usr' "$root/$lib/pkgconfig/zltdrv.pc" || fail "zltdrv.pc: $(cat "$root/$lib/pkgconfig/zltdrv.pc")"
# shellcheck disable=SC2046
cc -Wall -Werror "$work/scan.c" $(pkg-config --cflags --libs zltdrv) -o "$work/scan" \
    || fail "the C program does not build against pkg-config zltdrv"
mkfifo "$work/busd.out"
zlt-busd --no-pacing >"$work/busd.out" &
busd_pid=$!
read -r terminal <"$work/busd.out"
[ -c "$terminal" ] || fail "zlt-busd gave '$terminal'"
count=$(LD_LIBRARY_PATH="$root/$lib" ZLT_PORT="$terminal" "$work/scan") || fail "the C program failed"
[ "$count" = 4 ] || fail "the C program found '$count' devices"

# python3-zltdrv: the module where Debian's python3 finds it, depending on the
# package that ships the library, and nothing else.
version=$(dpkg-deb -f "$deb" Version)
[ "$(dpkg-deb -f "$python_deb" Version)" = "$version" ] || fail "python3-zltdrv has another version"
[ "$(dpkg-deb -f "$python_deb" Architecture)" = all ] || fail "python3-zltdrv is not Architecture: all"
grep -q "zlt-explorer (>= $version)" <<<"$(dpkg-deb -f "$python_deb" Depends)" \
    || fail "python3-zltdrv Depends: $(dpkg-deb -f "$python_deb" Depends)"
python_root="$work/python-root"
dpkg -x "$python_deb" "$python_root"
site=usr/lib/python3/dist-packages
expected=$(sort <<EOF2
$site/zltdrv-$version.dist-info/INSTALLER
$site/zltdrv-$version.dist-info/METADATA
$site/zltdrv-$version.dist-info/WHEEL
$site/zltdrv-$version.dist-info/top_level.txt
$site/zltdrv/__init__.py
$site/zltdrv/_bus.py
$site/zltdrv/_functions.py
$site/zltdrv/_library.py
usr/share/doc/python3-zltdrv/changelog.gz
usr/share/doc/python3-zltdrv/copyright
EOF2
)
actual=$(cd "$python_root" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
[ "$actual" = "$expected" ] || fail "python3-zltdrv files differ from the expected list:
$(diff <(echo "$expected") <(echo "$actual"))"
apt-get install --simulate "$deb" "$python_deb" >"$work/apt.out" 2>&1 \
    || fail "apt would not install python3-zltdrv: $(cat "$work/apt.out")"

# The installed module, loading the installed library by its soname, scans the bus.
scan_code='import sys, zltdrv
with zltdrv.Bus(port=sys.argv[1]) as bus:
    print(zltdrv.__file__, len(bus.devices()))'
found=$(env -u ZLTDRV_LIBRARY PYTHONPATH="$python_root/$site" LD_LIBRARY_PATH="$root/$lib" \
    /usr/bin/python3 -c "$scan_code" "$terminal") || fail "the installed zltdrv module failed"
read -r module count <<<"$found"
[ "$module" = "$python_root/$site/zltdrv/__init__.py" ] || fail "zltdrv was imported from $module"
[ "$count" = 4 ] || fail "the installed zltdrv module found '$count' devices"

# pip in a virtual environment of Debian's python3, offline, from a copy of
# python/ (pip builds in the tree it is given).
cp -r "$here/../../python" "$work/python"
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install --no-index --no-build-isolation "$work/python" >"$work/pip.out" 2>&1 \
    || fail "pip install into a virtual environment: $(cat "$work/pip.out")"
scan=$(env -u ZLTDRV_LIBRARY -u PYTHONPATH LD_LIBRARY_PATH="$root/$lib" \
    "$work/venv/bin/python" "$work/python/examples/scan.py" --port "$terminal") \
    || fail "examples/scan.py in the virtual environment failed"
[ "$(wc -l <<<"$scan")" -eq 5 ] && grep -q "T7	1234	1.05	3$" <<<"$scan" || fail "venv scan gave: $scan"
[ "$(env -u PYTHONPATH "$work/venv/bin/python" -c 'import zltdrv; print(zltdrv.__file__)')" \
    = "$(echo "$work"/venv/lib/python3*/site-packages/zltdrv/__init__.py)" ] || fail "the venv's zltdrv is not its own"

echo "test-package: $(basename "$deb") and $(basename "$python_deb") passed"
