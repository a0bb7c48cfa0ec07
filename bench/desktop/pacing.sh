#!/usr/bin/env bash
# Runs the pacing benchmark under Xvfb without and with a window manager,
# and measures the processor time of a minimised viewer (with the window
# manager, which minimises it) against a window in the browser.
#   bench/desktop/pacing.sh [BUILD-FOLDER]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
echo "== no window manager"
"$build/bench/desktop/bench_desktop_pacing"
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1
echo "== openbox"
"$build/bench/desktop/bench_desktop_pacing"

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
cpu_over() {  # pid seconds -> percent of one core
    local a b
    a=$(ticks "$1"); sleep "$2"; b=$(ticks "$1")
    echo "scale=2; 100 * ($b - $a) / ($2 * $(getconf CLK_TCK))" | bc
}
NORVIK_DRIVE_C=samples NORVIK_VIDEO=window "$build/norvik" >/dev/null 2>&1 &
viewer=$!
pids+=($viewer)
sleep 2
id=$(xdotool search --name '^Norvik$' | head -1)
echo "window, browser:   $(cpu_over $viewer 5) % of one core"
xdotool windowminimize "$id"
sleep 1
echo "minimised:         $(cpu_over $viewer 5) % of one core"
xdotool windowclose "$id"
wait $viewer
