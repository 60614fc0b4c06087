#!/usr/bin/env bash
# Builds the benchmarks and measuring tools in Release into build/release.
# Run them from there, for example build/release/bench/mesh_stats_bench.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUENLO_BUILD_TESTS=OFF -DQUENLO_BUILD_BENCH=ON
cmake --build build/release --parallel "$(nproc)"
