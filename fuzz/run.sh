#!/bin/sh
# Builds a fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it for a bounded time.
#   fuzz/run.sh [SECONDS] [TARGET]      default 20 seconds, target frames
# TARGET is frames (both frame parsers), busdescription (the bus
# description parser and the simulated devices it makes) or pcapng (the
# capture reader, and the writer on what it read).
# FUZZ_OUT sets the build and corpus directory (default fuzz/out), CXX_FUZZ the compiler.
# Exits 77 when clang or its fuzzer runtime is not installed.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
seconds=${1:-20}
target=${2:-frames}
out=${FUZZ_OUT:-$here/out}
cxx=${CXX_FUZZ:-clang++}

case "$target" in
frames)
    sources="$here/fuzz_frames.cpp $root/src/bus/protocol/*.cpp"
    corpus=$out/corpus
    seeds=$here/seeds
    extra=""
    ;;
busdescription)
    sources="$here/fuzz_busdescription.cpp $root/src/sim/BusDescription.cpp $root/src/sim/SimDevice.cpp"
    sources="$sources $root/src/sim/DeviceIdentity.cpp $root/src/util/FileReading.cpp"
    corpus=$out/corpus-busdescription
    seeds=$here/seeds-bus
    extra="-dict=$here/bus.dict -max_len=512"
    ;;
pcapng)
    sources="$here/fuzz_pcapng.cpp $root/src/bus/capture/Pcapng.cpp $root/src/bus/capture/Capture.cpp"
    sources="$sources $root/src/bus/diag/FrameDecoder.cpp $root/src/bus/protocol/*.cpp"
    corpus=$out/corpus-pcapng
    seeds=$here/seeds-pcapng
    extra="-max_len=4096"
    ;;
*)
    echo "fuzz: unknown target '$target' (frames, busdescription or pcapng)" >&2
    exit 2
    ;;
esac

if ! command -v "$cxx" >/dev/null 2>&1; then
    echo "fuzz: $cxx not found, skipped"
    exit 77
fi
mkdir -p "$corpus"
# shellcheck disable=SC2086 # the source lists are split on purpose
if ! "$cxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined,float-cast-overflow \
        -fno-sanitize-recover=all -I "$root/src" $sources -o "$out/fuzz_$target"; then
    if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char *, unsigned long) { return 0; }' \
            | "$cxx" -x c++ -fsanitize=fuzzer - -o "$out/probe" 2>/dev/null; then
        echo "fuzz: the libFuzzer runtime is missing (libclang-rt-dev), skipped"
        exit 77
    fi
    exit 1
fi
# shellcheck disable=SC2086
"$out/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/" $extra \
    "$corpus" "$seeds"
