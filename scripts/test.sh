#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless; then builds
# and runs every test again with AddressSanitizer and UndefinedBehaviorSanitizer
# (scripts/sanitize.sh). SANITIZE=0 leaves out the second run.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# The package test builds and checks the .deb, so its tools are installed here
# too, before anything runs.
"$here/install-deps.sh" package
"$here/build.sh"
(cd "$here/../build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 --timeout 600)
if [ "${SANITIZE:-1}" != 0 ]; then
    "$here/sanitize.sh"
fi
