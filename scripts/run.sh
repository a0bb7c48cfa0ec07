#!/usr/bin/env bash
# Installs what is missing, builds Norvik and starts the viewer with drive C:
# at samples/. Where there is no display it plays a short scripted tour
# headless and writes its frames as PNG files.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
if [ ! -x build/norvik ]; then
    echo "The viewer (build/norvik) is not part of this build yet."
    echo "What exists so far is the framework and its tests: run scripts/test.sh."
    exit 0
fi
export NORVIK_DRIVE_C="${NORVIK_DRIVE_C:-$PWD/samples}"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${NORVIK_VIDEO:-}" ]; then
    out="$PWD/build/tour"
    mkdir -p "$out"
    cp samples/tour.script "$out/tour.script"
    echo "No display found: playing the scripted tour headless."
    NORVIK_VIDEO=headless NORVIK_SCRIPT="$out/tour.script" build/norvik
    echo "Frames written to $out/"
else
    exec build/norvik
fi
