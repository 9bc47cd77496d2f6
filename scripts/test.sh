#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless; then builds
# and runs every test again with AddressSanitizer and UndefinedBehaviorSanitizer
# (scripts/sanitize.sh). SANITIZE=0 leaves out the second run.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/install-deps.sh"
"$here/build.sh"
(cd "$here/../build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 --timeout 600)
if [ "${SANITIZE:-1}" != 0 ]; then
    "$here/sanitize.sh"
fi
