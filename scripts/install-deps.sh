#!/usr/bin/env bash
# Installs every Debian package that building, running and testing tovaconv
# needs. Does nothing when all of them are present already.
set -euo pipefail

packages=(
  # build
  cmake g++ make pkg-config
  # conversion core
  libpng-dev zlib1g-dev
  # dialog: Qt 6 Widgets, a Japanese font, a virtual display for screenshots
  qt6-base-dev libgl-dev fonts-ipafont-gothic fontconfig xvfb xauth
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-pil imagemagick time
  # real Ogg and WAVE files made by others, for the sniffer tests
  sound-theme-freedesktop alsa-utils
  # fuzzing and sanitizers
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
