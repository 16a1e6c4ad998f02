#!/usr/bin/env bash
# Configures and builds the program and its tests into build/ (Release with debug info).
# OV_BUILD_JOBS limits the number of parallel compile jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --parallel "${OV_BUILD_JOBS:-$(nproc)}"
