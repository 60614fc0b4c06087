#!/usr/bin/env bash
# Sets everything up, builds Quenlo in Release and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENLO_BUILD_TESTS=OFF
cmake --build build/release --parallel "$(nproc)"
if [[ -x build/release/preview/quenlo-preview ]]; then
  exec build/release/preview/quenlo-preview "${1:-samples/calibration_cube.stl}"
fi
echo "Quenlo has no window yet: the mesh library and its tests are built; run scripts/test.sh for the tests."
