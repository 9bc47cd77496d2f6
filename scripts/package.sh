#!/usr/bin/env bash
# Builds the Debian packages into BUILD_DIR/package/ and checks them with
# lintian (an error there fails the script), printing their paths:
#   zlt-explorer_VERSION_amd64.deb   with CPack
#   python3-zltdrv_VERSION_all.deb   the Python module (packaging/python3-zltdrv)
#   scripts/package.sh [BUILD_DIR]      default: build/ (configured and built as needed)
# Install them with: apt install ./build/package/zlt-explorer_*_amd64.deb ./build/package/python3-zltdrv_*_all.deb
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
"$here/install-deps.sh" package
if [ -f "$build/CMakeCache.txt" ]; then
    cmake --build "$build"
else
    "$here/build.sh"
fi
rm -f "$build"/package/zlt-explorer_*.deb "$build"/package/python3-zltdrv_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/package/zlt-explorer_*_amd64.deb)
python_deb=$("$here/../packaging/python3-zltdrv/build-deb.sh" "$(dpkg-deb -f "$deb" Version)" \
    "$build/package" "$build/packaging/changelog.gz")
for package in "$deb" "$python_deb"; do
    status=0
    report=$(lintian --fail-on error "$package" 2>&1) || status=$?
    # Root is how CI and the set-up scripts run; lintian's note about it is noise.
    grep -v 'running with root privileges' <<<"$report" >&2 || true
    if [ "$status" -ne 0 ]; then
        echo "package.sh: lintian reports an error in $package" >&2
        exit 1
    fi
done
echo "$deb"
echo "$python_deb"
