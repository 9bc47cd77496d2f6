#!/usr/bin/env bash
# The installed half of test-package.sh, run by mmdebstrap as a customize hook
# on the fresh root (its /dev, /proc and /sys mounted):
#   tests/package/in-root.sh ROOT WORK_DIR
# WORK_DIR holds debs/ (the five packages) and scan.c.
set -euo pipefail
root="$1"
work="$2"
fail() { echo "in-root: $*" >&2; exit 1; }
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
# zlt-busd of the root, stopped by its PID before mmdebstrap unmounts the
# root's /dev (chroot and env hand the process on, so the PID is zlt-busd's).
busd_pid=
stop_busd() {
    [ -z "$busd_pid" ] || { kill "$busd_pid" 2>/dev/null || true; wait "$busd_pid" 2>/dev/null || true; }
    busd_pid=
}
trap stop_busd EXIT

mkdir -p "$root/tmp/zlt"
cp "$work"/debs/*.deb "$root/tmp/zlt/"
# A package's path as the root sees it.
deb() { local path; path=$(ls "$root"/tmp/zlt/"$1"_*.deb) || fail "no $1 package"; echo "/tmp/zlt/$(basename "$path")"; }
install_debs() {
    in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$@" >"$work/apt.out" 2>&1 \
        || fail "apt-get install $*: $(tail -20 "$work/apt.out")"
}

# zlt-tools alone: Qt Core and libmosquitto come with it, nothing of the desktop.
started=$(date +%s)
install_debs "$(deb zlt-tools)"
installed=$(in_root dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" {print $2}')
grep -qx libqt6core6 <<<"$installed" || fail "libqt6core6 did not come with zlt-tools"
desktop=$(grep -E '^libqt6(gui|widgets|charts|opengl)' <<<"$installed" || true)
[ -z "$desktop" ] || fail "zlt-tools brought the desktop libraries: $desktop"
echo "in-root: zlt-tools installed alone in $(( $(date +%s) - started )) s, no Qt Gui, Widgets or Charts with it"
in_root zltctl --version | grep -qx 'zltctl [0-9.]*' || fail "zltctl --version"
in_root zlt-busd --version | grep -qx 'zlt-busd [0-9.]*' || fail "zlt-busd --version"
scan=$(in_root zltctl --simulate scan) || fail "zltctl --simulate scan failed"
[ "$(wc -l <<<"$scan")" -eq 5 ] && grep -q "^0	T7	1234	1.05	3$" <<<"$scan" || fail "zltctl --simulate scan gave: $scan"

# The rest.
started=$(date +%s)
install_debs "$(deb zlt-explorer)" "$(deb libzltdrv0)" "$(deb libzltdrv-dev)" "$(deb python3-zltdrv)"
echo "in-root: the other four installed in $(( $(date +%s) - started )) s"
in_root zlt-explorer --version | grep -qx 'zlt-explorer [0-9.]*' || fail "zlt-explorer --version"
# The demonstration keeps running offscreen until timeout stops it (status 124).
status=0
in_root env QT_QPA_PLATFORM=offscreen timeout 5 zlt-explorer --demo >"$work/explorer.out" 2>&1 || status=$?
[ "$status" -eq 124 ] || fail "zlt-explorer --demo ended with $status: $(cat "$work/explorer.out")"

# zlt-busd of the root, on a pseudo-terminal of the root.
mkfifo "$work/busd.out"
chroot "$root" env -i PATH=/usr/bin:/bin LANG=C.UTF-8 zlt-busd --no-pacing >"$work/busd.out" &
busd_pid=$!
read -r terminal <"$work/busd.out"
[ -c "$root$terminal" ] || fail "zlt-busd gave '$terminal'"

# A C program built here with pkg-config reading the root as the system, run
# in the root against its libzltdrv.so.0.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
grep -qx 'prefix=/usr' "$root/usr/lib/$multiarch/pkgconfig/zltdrv.pc" || fail "zltdrv.pc: $(cat "$root/usr/lib/$multiarch/pkgconfig/zltdrv.pc")"
flags=$(PKG_CONFIG_SYSROOT_DIR="$root" PKG_CONFIG_LIBDIR="$root/usr/lib/$multiarch/pkgconfig" \
    PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 PKG_CONFIG_ALLOW_SYSTEM_LIBS=1 pkg-config --cflags --libs zltdrv) \
    || fail "pkg-config zltdrv"
# shellcheck disable=SC2086
cc -Wall -Werror "$work/scan.c" $flags -o "$root/tmp/zlt/scan" || fail "the C program does not build against pkg-config zltdrv"
count=$(in_root env ZLT_PORT="$terminal" /tmp/zlt/scan) || fail "the C program failed"
[ "$count" = 4 ] || fail "the C program found '$count' devices"

# The installed Python module loads the installed library by its soname.
scan_code='import sys, zltdrv
with zltdrv.Bus(port=sys.argv[1]) as bus:
    print(zltdrv.__file__, len(bus.devices()))'
found=$(in_root python3 -c "$scan_code" "$terminal") || fail "the installed zltdrv module failed"
read -r module count <<<"$found"
[ "$module" = /usr/lib/python3/dist-packages/zltdrv/__init__.py ] || fail "zltdrv was imported from $module"
[ "$count" = 4 ] || fail "the installed zltdrv module found '$count' devices"

# Wireshark's side, as a user who installs tshark beside the packages finds it:
# the dissector among the plugins, the line among the interfaces (through the
# extcap program), a capture from zltctl read back with the dissector.
started=$(date +%s)
echo "wireshark-common wireshark-common/install-setuid boolean false" | in_root debconf-set-selections
install_debs tshark
echo "in-root: tshark installed in $(( $(date +%s) - started )) s"
in_root tshark -G plugins 2>/dev/null | grep -q "zlt.lua" || fail "tshark does not load zlt.lua: $(in_root tshark -G plugins 2>&1 | tail -5)"
interfaces=$(in_root env ZLT_PORT_SEARCH="$terminal" tshark -D 2>/dev/null) || fail "tshark -D failed"
grep -q "(ZLT bus on $terminal)" <<<"$interfaces" || fail "tshark -D does not list the line: $interfaces"
in_root zltctl --port "$terminal" capture /tmp/zlt/session.pcapng --count 10 >/dev/null || fail "zltctl capture failed"
dissected=$(in_root tshark -V -r /tmp/zlt/session.pcapng 2>/dev/null) || fail "tshark -V could not read the capture"
grep -q "^ZLT bus, request, address 15, sequence 1" <<<"$dissected" && grep -q "Command: Identify all (0x07)" <<<"$dissected" \
    || fail "tshark -V did not dissect the capture: $(head -40 <<<"$dissected")"
echo "in-root: tshark lists the line, loads the dissector and reads a capture of zltctl"
stop_busd

# The capture served again by zlt-busd --replay: the scan finds the T7 it
# captured. (Which of the other slot replies of the broadcast the scan takes
# depends on the replayed timing against its listening window, so on the load.)
mkfifo "$work/replay.out"
chroot "$root" env -i PATH=/usr/bin:/bin LANG=C.UTF-8 zlt-busd --replay /tmp/zlt/session.pcapng >"$work/replay.out" &
busd_pid=$!
read -r terminal <"$work/replay.out"
[ -c "$root$terminal" ] || fail "zlt-busd --replay gave '$terminal'"
scan=$(in_root zltctl --port "$terminal" scan) || fail "zltctl scan of the replayed capture failed"
grep -q "	T7	1234	1.05	3$" <<<"$scan" || fail "the replayed scan gave: $scan"
stop_busd
echo "in-root: zltctl, zlt-busd (its replay too), zlt-explorer, a C program, the zltdrv module and tshark ran in the fresh root"
