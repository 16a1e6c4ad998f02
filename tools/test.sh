#!/usr/bin/env bash
# Sets up, builds and runs every test: the whole suite in the normal build, then the fuzz targets
# and the readers' bad-input tests in an AddressSanitizer + UBSan build made with clang, and the
# tests of threads in a ThreadSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
tools/build.sh
# Most tests are real-time fax calls that sleep on the line's clock and need little processor
# time: eight per core keep a 2-core machine busy without starving their peers (at most 32 at once).
jobs=$(( $(nproc) * 8 > 32 ? 32 : $(nproc) * 8 ))
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

CC=clang-14 CXX=clang++-14 cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DOV_SANITIZE=ON -DOV_FUZZ=ON -DOV_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan --parallel "$(nproc)" --target ov_sanitizer_suite
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$(nproc)" -L 'fuzz|badinput'

CC=clang-14 CXX=clang++-14 cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DOV_TSAN=ON -DOV_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan --parallel "$(nproc)" --target ov_thread_suite
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$(nproc)" -L thread
