#!/usr/bin/env bash
# Builds every program, library and test with AddressSanitizer and
# UndefinedBehaviorSanitizer (float-to-integer overflow included) into a build
# directory of its own, and runs the tests there. Any sanitizer report ends the
# process that made it with an error, so the run fails on the first one.
#   scripts/sanitize.sh            build into build-sanitize/ and run every test
# SANITIZE_BUILD sets the build directory, CXX_SANITIZE and CC_SANITIZE the
# compilers (default g++ and gcc).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${SANITIZE_BUILD:-build-sanitize}
cxx=${CXX_SANITIZE:-g++}
cc=${CC_SANITIZE:-gcc}

flags="-fsanitize=address,undefined -fsanitize=float-cast-overflow -fno-sanitize-recover=all"
# -Og keeps the stacks whole and compiles about a third faster than -O1 with
# the sanitizers on; line tables (-g1) are enough for the reports.
flags="$flags -fno-omit-frame-pointer -Og -g1"
launcher=()
if command -v ccache >/dev/null 2>&1; then
    # Precompiled headers are cached only with these set (the widget libraries use them).
    ccache="env;CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime;ccache"
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER="$ccache" -DCMAKE_C_COMPILER_LAUNCHER="$ccache")
fi

started=$(date +%s)
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" "${launcher[@]}" -DZLT_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS_SANITIZE="$flags" -DCMAKE_C_FLAGS_SANITIZE="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS_SANITIZE="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS_SANITIZE="-fsanitize=address,undefined" \
    -DCMAKE_MODULE_LINKER_FLAGS_SANITIZE="-fsanitize=address,undefined" >/dev/null
cmake --build "$dir" -j"$(nproc)"
echo "sanitizer build: $(($(date +%s) - started)) s"

# Reports carry a stack; leaks are reported too. The fuzz targets build
# themselves with their own sanitizers and are run by the plain test run, as
# is the package test, which has nothing to check here.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
cd "$dir"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 --timeout 600 -E '_fuzz$|^package$'
