#!/usr/bin/env bash
# Builds the Debian package zlt-explorer_VERSION_amd64.deb into BUILD_DIR/package/
# with CPack and checks it with lintian: an error there fails the script.
#   scripts/package.sh [BUILD_DIR]      default: build/ (configured and built as needed)
# Install it with: apt install ./build/package/zlt-explorer_*_amd64.deb
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
"$here/install-deps.sh" package
if [ -f "$build/CMakeCache.txt" ]; then
    cmake --build "$build"
else
    "$here/build.sh"
fi
rm -f "$build"/package/zlt-explorer_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/package/zlt-explorer_*_amd64.deb)
status=0
report=$(lintian --fail-on error "$deb" 2>&1) || status=$?
# Root is how CI and the set-up scripts run; lintian's note about it is noise.
grep -v 'running with root privileges' <<<"$report" >&2 || true
if [ "$status" -ne 0 ]; then
    echo "package.sh: lintian reports an error in $deb" >&2
    exit 1
fi
echo "$deb"
