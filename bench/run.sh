#!/usr/bin/env bash
# Builds and runs every benchmark, prints one table and writes bench/results.json.
#
#   bench/run.sh [BUILD-DIR]        (default: build)
#
# Each program registered with zlt_bench() in bench/CMakeLists.txt appends its
# rows to $ZLT_BENCH_ROWS (one JSON object a line); a script can add a row with
#   "$ZLT_BENCH_TABLE" add ID UNIT TARGET VALUE...
# Benchmarks are not tests: a missed target is shown in the table, and the exit
# status is non-zero only when a program failed to run.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"

# libmodbus is needed by the benchmarks alone, so it is installed here and not
# by scripts/install-deps.sh.
if ! dpkg -s libmodbus-dev >/dev/null 2>&1; then
    apt-get install -y libmodbus-dev >/dev/null 2>&1 ||
        { apt-get update >/dev/null && apt-get install -y libmodbus-dev >/dev/null; }
fi

launcher=()
if command -v ccache >/dev/null; then
    # Precompiled headers are cached only with these set (the widget libraries use them).
    ccache="env;CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime;ccache"
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER="$ccache" -DCMAKE_C_COMPILER_LAUNCHER="$ccache")
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
cmake --build "$build" --target benchmarks >/dev/null

rows="$(mktemp)"
trap 'rm -f "$rows"' EXIT
export ZLT_BENCH_ROWS="$rows"
export ZLT_BENCH_TABLE="$PWD/$build/bench/bench_table"
export ZLT_BENCH_BIN="$PWD/$build"
failed=0
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
while read -r program args; do
    [ -n "$program" ] || continue
    echo "== $program $args"
    # shellcheck disable=SC2086  # the registered arguments are split on purpose
    if ! "$build/bench/$program" $args; then
        echo "$program failed" >&2
        failed=1
    fi
done <"$build/bench/programs.txt"
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
"$ZLT_BENCH_TABLE" table "$rows" bench/results.json || failed=1
exit "$failed"
