#!/usr/bin/env bash
# Installs what is missing, builds, and starts ZLT Explorer. With no arguments
# it runs on the built-in simulated bus; any arguments go to the program
# (for example --port /dev/ttyUSB0, --demo, --simulate bus.txt).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/install-deps.sh"
"$here/build.sh"
[ $# -gt 0 ] || set -- --simulate
program="$here/../build/apps/zlt-explorer/zlt-explorer"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting on a virtual X server (xvfb-run)." >&2
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$program" "$@"
fi
exec "$program" "$@"
