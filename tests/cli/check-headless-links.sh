#!/bin/sh
# The headless programs load Qt Core and nothing of the desktop: every library
# ldd resolves for each program given (the ones it needs, and theirs) is read,
# Qt Core must be among them and Qt Gui, Widgets, OpenGL or Charts never.
set -u
status=0
for program in "$@"; do
    if ! libraries=$(ldd "$program" 2>&1); then
        echo "FAIL $program: ldd failed: $libraries"
        status=1
        continue
    fi
    if ! printf '%s\n' "$libraries" | grep -q 'libQt6Core\.so'; then
        echo "FAIL $program: libQt6Core not among its libraries, so this check reads the wrong thing:"
        printf '%s\n' "$libraries"
        status=1
    fi
    desktop=$(printf '%s\n' "$libraries" | grep -E 'libQt6(Gui|Widgets|OpenGL|Charts|DBus)|libGL|libEGL|libxkbcommon' || true)
    if [ -n "$desktop" ]; then
        echo "FAIL $program loads desktop libraries:"
        printf '%s\n' "$desktop"
        status=1
    else
        echo "ok   $program: $(printf '%s\n' "$libraries" | grep -o 'libQt6[A-Za-z]*' | sort -u | tr '\n' ' ')"
    fi
done
exit $status
