#!/usr/bin/env bash
# Builds the Debian packages into BUILD_DIR/package/ and checks them with
# lintian (an error or a warning there fails the script), printing their paths:
#   zlt-explorer_VERSION_amd64.deb   the desktop program        } with CPack,
#   zlt-tools_VERSION_amd64.deb      zltctl and zlt-busd        } one package
#   libzltdrv0_VERSION_amd64.deb     the C library              } per component
#   libzltdrv-dev_VERSION_amd64.deb  its header, link, zltdrv.pc }
#   python3-zltdrv_VERSION_all.deb   the Python module (packaging/python3-zltdrv)
#   scripts/package.sh [BUILD_DIR]      default: build/ (configured and built as needed)
# Install what you want, for example: apt install ./build/package/zlt-explorer_*_amd64.deb ./build/package/zlt-tools_*_amd64.deb
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
"$here/install-deps.sh" package
if [ -f "$build/CMakeCache.txt" ]; then
    cmake --build "$build"
else
    "$here/build.sh"
fi
rm -f "$build"/package/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=()
for name in zlt-explorer zlt-tools libzltdrv0 libzltdrv-dev; do
    debs+=("$(ls "$build"/package/${name}_*_amd64.deb)")
done
debs+=("$("$here/../packaging/python3-zltdrv/build-deb.sh" "$(dpkg-deb -f "${debs[0]}" Version)" \
    "$build/package" "$build/packaging/changelog.gz")")
status=0
report=$(lintian --fail-on error,warning "${debs[@]}" 2>&1) || status=$?
# Root is how CI and the set-up scripts run; lintian's note about it is noise.
grep -v 'running with root privileges' <<<"$report" >&2 || true
if [ "$status" -ne 0 ]; then
    echo "package.sh: lintian reports an error or a warning" >&2
    exit 1
fi
printf '%s\n' "${debs[@]}"
