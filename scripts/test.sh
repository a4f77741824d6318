#!/usr/bin/env bash
# Sets up the machine, builds a configuration and runs every test of it through CTest.
#   scripts/test.sh [--sanitize] [ctest arguments...]
# Without --sanitize: the Debug build in build/debug, warnings as errors. With it: the Debug build
# under AddressSanitizer and UndefinedBehaviorSanitizer in build/asan, without the benchmarks.
# VESK_JOBS caps the parallel jobs of the build (default: every processor), for a shared machine.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${VESK_JOBS:-$(nproc)}

dir=build/debug
options=(-DVESK_WERROR=ON)
if [ "${1:-}" = "--sanitize" ]; then
  shift
  dir=build/asan
  options=(-DVESK_WERROR=ON -DVESK_SANITIZE=ON -DVESK_BUILD_BENCH=OFF)
fi

bash scripts/setup.sh
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug "${options[@]}"
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" "$@"
