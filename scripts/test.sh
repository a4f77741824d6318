#!/usr/bin/env bash
# Sets up the machine, builds the Debug configuration and runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/debug -DCMAKE_BUILD_TYPE=Debug
cmake --build build/debug -j "$(nproc)"
ctest --test-dir build/debug --output-on-failure -j "$(nproc)" "$@"
