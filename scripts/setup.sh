#!/usr/bin/env bash
# Installs every Debian package that Quenlo's build, tests and benchmarks need.
# Safe to run again: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libqt6opengl6-dev qt6-base-dev-tools
  zlib1g-dev libexpat1-dev libicu-dev libssl-dev openssl
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth libgl1-mesa-dri libegl1 libglx-mesa0 locales unzip
  qt6-svg-dev desktop-file-utils xdotool dbus-daemon libxcb1-dev
  libglib2.0-bin shared-mime-info
  lib3mf-dev
  openbox at-spi2-core python3-pyatspi x11-utils
  # Fonts as a desktop has them: text checks must hold where a fallback
  # font serves some characters.
  fonts-noto-mono fonts-noto-core fonts-droid-fallback
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Tests format numbers in these locales (and switch the C library to a
# decimal-comma one to prove file numbers never depend on it); each one is
# generated when it is missing.
wanted_locales=(en_US de_DE fr_FR ja_JP)
generate=0
for name in "${wanted_locales[@]}"; do
  if ! locale -a 2>/dev/null | grep -qi "^${name}\.utf-\?8\$"; then
    if ! grep -q "^${name}.UTF-8 UTF-8" /etc/locale.gen 2>/dev/null; then
      echo "${name}.UTF-8 UTF-8" >> /etc/locale.gen
    fi
    generate=1
  fi
done
if ((generate)); then
  locale-gen >/dev/null
fi
