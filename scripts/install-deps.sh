#!/usr/bin/env bash
# Installs the Debian packages the build, the programs and the tests use; each
# is listed with what uses it. Runs as root; installs only what is missing.
#   install-deps.sh            building, running and testing
#   install-deps.sh package    also what building and checking the .deb needs
set -euo pipefail

packages=(
    cmake ninja-build g++  # the build (CMakeLists.txt, scripts/build.sh)
    pkg-config             # tests/package: a C program built with `pkg-config --cflags --libs zltdrv`
    qt6-base-dev           # Qt Core, Gui, Widgets and Test: every program and test
    libgl-dev              # Qt6Gui's CMake package requires the OpenGL headers
    qt6-charts-dev         # the trend plots (src/views)
    fonts-liberation       # "Liberation Sans", the face zlt-explorer maps Arial and MS Sans Serif to
    fonts-dejavu-core      # the face fontconfig gives the tests, which do not map those faces
    xvfb xauth             # scripts/run.sh starts the program on a virtual X server without a display
    clang libclang-rt-14-dev  # fuzz/run.sh: the libFuzzer target with its sanitizers
    ser2net            # the tests serve a bus over the network through it (raw TCP and RFC 2217)
    mosquitto          # the MQTT broker the publishing tests start
    mosquitto-clients  # mosquitto_passwd for the broker's password file; mosquitto_sub to watch
    libmosquitto-dev   # zltctl publish talks MQTT through libmosquitto
    python3 python3-pytest  # tests/python: the zltdrv module's tests, run by Debian's /usr/bin/python3
    python3-setuptools python3-wheel  # the zltdrv module's build backend (pip install ./python, python3-zltdrv)
    python3-venv       # tests/package: the zltdrv module installed into a virtual environment
    python3-junitparser  # tests/station: the JUnit reports of zltctl test read back by a real JUnit reader
    chromium           # tests/station: the HTML test report opened headless (its text and A4 page count)
    tshark             # tests/bus/capture: reads our pcapng captures with packaging/wireshark/zlt.lua and runs the extcap program
)
if [ "${1:-}" = package ]; then
    packages+=(
        dpkg-dev  # CPack's computed dependencies (dpkg-shlibdeps)
        file      # CPack's DEB generator tells binaries by it
        lintian   # scripts/package.sh checks the packages
        mmdebstrap  # tests/package: a fresh minimal Debian root, from the mirror apt uses here, to install the packages into
    )
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then
        echo "Run this as root (or with sudo) to install the packages above." >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    # wireshark-common (pulled in by tshark) asks whether users outside the
    # root group may capture; the tests read files and run extcap programs
    # only, so the answer is no, given here instead of asked.
    echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}"
fi
