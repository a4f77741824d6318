#!/usr/bin/env bash
# Sets up the machine, builds the Release configuration and starts vesk.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_BENCH=OFF
cmake --build build/release -j "$(nproc)"
app=build/release/vesk.app/Contents/MacOS/vesk
if [ ! -x "$app" ]; then
  echo "vesk: the core library is built; the tray program itself is not there yet." >&2
  exit 1
fi
exec "$app"
