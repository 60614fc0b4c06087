#!/usr/bin/env bash
# Sets everything up, builds Quenlo in Release and opens the given model
# files (the welcome window without any). Files are named as from the
# caller's folder: the build runs in the repository's.
set -euo pipefail

quenlo_executable=build/release/app/quenlo

# Fills `resolved` with the arguments, each file made absolute against the
# current folder: an argument that names an existing path, and any other
# that reads as a relative path (a missing file is then reported with its
# full name). An option (-x) and the value after it, a URL (scheme://) and
# an absolute path are kept as given.
resolve_arguments() {
  resolved=()
  local argument after_option=0
  for argument in "$@"; do
    if [[ -e $argument || -L $argument ]] ||
      [[ -n $argument && $argument != /* && $argument != -* && $after_option == 0 &&
        ! $argument =~ ^[A-Za-z][A-Za-z0-9+.-]*:// ]]; then
      if [[ $argument != /* ]]; then
        while [[ $argument == ./* ]]; do argument=${argument#./}; done
        argument=$PWD/$argument
      fi
      after_option=0
    elif [[ $argument == -* ]]; then
      after_option=1
    else
      after_option=0
    fi
    resolved+=("$argument")
  done
}

build_quenlo() {
  bash scripts/setup.sh
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENLO_BUILD_TESTS=OFF
  cmake --build build/release --parallel "$(nproc)"
}

run_quenlo() {
  resolve_arguments "$@"
  cd "$(dirname "${BASH_SOURCE[0]}")/.."
  build_quenlo
  exec "$quenlo_executable" "${resolved[@]}"
}

# Sourced (by its test), it only defines the functions above.
if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  run_quenlo "$@"
fi
