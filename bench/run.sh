#!/usr/bin/env bash
# Builds and runs the benchmarks. Usage: bench/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target bench_idle_cpu >/dev/null
./build/bench/bench_idle_cpu "${1:-10}"
