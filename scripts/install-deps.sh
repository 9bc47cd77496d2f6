#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need.
# Runs as root; installs only what is missing.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-serialport-dev qt6-charts-dev libgl-dev
    fonts-liberation fonts-dejavu-core
    xvfb xauth
    clang libclang-rt-14-dev
    ser2net            # the tests serve a bus over the network through it (raw TCP and RFC 2217)
    mosquitto          # the MQTT broker the publishing tests start
    mosquitto-clients  # mosquitto_passwd for the broker's password file; mosquitto_sub to watch
    libmosquitto-dev   # zltctl publish talks MQTT through libmosquitto
)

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
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}"
fi
