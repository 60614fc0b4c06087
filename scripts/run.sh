#!/usr/bin/env bash
# Sets everything up, builds Quenlo in Release and opens the given model
# files (the welcome window without any).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENLO_BUILD_TESTS=OFF
cmake --build build/release --parallel "$(nproc)"
exec build/release/app/quenlo "$@"
