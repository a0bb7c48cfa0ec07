#!/usr/bin/env bash
# Installs the Debian packages Norvik needs to build and test. As root it runs
# apt-get; otherwise it prints the apt-get line to run and fails.
set -euo pipefail
PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libsdl2-dev libsdl2-image-dev libfreetype-dev libfontconfig-dev libpng-dev
          fonts-dejavu-core clang clang-format libclang-rt-14-dev libosmesa6-dev
          libepoxy-dev libegl-dev libegl-mesa0 libgl1-mesa-dri xvfb xauth
          libx11-dev libxext-dev libasound2-dev xdotool openbox)
missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Run:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
fi
echo "Installing: ${missing[*]}"
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
