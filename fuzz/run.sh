#!/bin/sh
# Builds the frame-parser fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it for a bounded time.
#   fuzz/run.sh [SECONDS]      default 20
# FUZZ_OUT sets the build and corpus directory (default fuzz/out), CXX_FUZZ the compiler.
# Exits 77 when clang or its fuzzer runtime is not installed.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
seconds=${1:-20}
out=${FUZZ_OUT:-$here/out}
cxx=${CXX_FUZZ:-clang++}

if ! command -v "$cxx" >/dev/null 2>&1; then
    echo "fuzz: $cxx not found, skipped"
    exit 77
fi
mkdir -p "$out/corpus"
if ! "$cxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
        -I "$root/src" "$here/fuzz_frames.cpp" "$root"/src/bus/protocol/*.cpp -o "$out/fuzz_frames"; then
    if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char *, unsigned long) { return 0; }' \
            | "$cxx" -x c++ -fsanitize=fuzzer - -o "$out/probe" 2>/dev/null; then
        echo "fuzz: the libFuzzer runtime is missing (libclang-rt-dev), skipped"
        exit 77
    fi
    exit 1
fi
"$out/fuzz_frames" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$out/corpus" "$here/seeds"
