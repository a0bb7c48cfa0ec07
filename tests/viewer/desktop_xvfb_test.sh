#!/usr/bin/env bash
# The viewer on a real X display (Xvfb), with a window manager and without
# one: full screen covers the screen, F11 gives a window, the browser leaves
# the pointer free, and a window destroyed from outside ends the program as
# a close does (exit 0, clean-up and shutdown in the trace).
# Usage: desktop_xvfb_test.sh NORVIK_BINARY SAMPLES_DIR. Exits 77 (skipped)
# only when Xvfb or xdotool is not installed.
set -uo pipefail
binary=$1
samples=$2
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "no Xvfb/xdotool"; exit 77; }
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL [$wm]: $*"; failures=$((failures + 1)); }

Xvfb -displayfd 3 -screen 0 1280x1024x24 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
# A loaded machine can take seconds to start the server.
for _ in $(seq 300); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "FAIL: Xvfb gave no display in 30 s"; exit 1; }
export DISPLAY=":$(cat "$work/display")"
unset WAYLAND_DISPLAY SDL_VIDEODRIVER NORVIK_SCRIPT

# Waits for the viewer's window and prints its id; gives up when the viewer
# has exited or after 30 s.
find_window() {
    for _ in $(seq 300); do
        kill -0 "$viewer" 2>/dev/null || return 1
        id=$(xdotool search --name '^Norvik$' 2>/dev/null | head -1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    return 1
}
geometry() { xdotool getwindowgeometry --shell "$1" | grep -E '^(WIDTH|HEIGHT)=' | tr '\n' ' '; }
# Waits up to 30 s for the window to take the size: a loaded machine can take
# seconds to carry out a change of video mode.
wait_size() {
    for _ in $(seq 300); do
        [ "$(geometry "$1")" = "WIDTH=$2 HEIGHT=$3 " ] && return 0
        sleep 0.1
    done
    return 1
}

run_case() {
    wm=$1
    trace="$work/trace-$wm.txt"
    NORVIK_DRIVE_C="$samples" NORVIK_VIDEO=fullscreen NORVIK_TRACE="$trace" \
        "$binary" >"$work/out-$wm.txt" 2>&1 &
    viewer=$!
    if ! id=$(find_window); then
        fail "no window"
        # A viewer stalled in the window's start turns SIGTERM into a quit
        # message that it never reads.
        kill $viewer 2>/dev/null
        for _ in $(seq 30); do kill -0 $viewer 2>/dev/null || break; sleep 0.1; done
        kill -9 $viewer 2>/dev/null
        wait $viewer
        echo "viewer exit code $?; its output:"
        head -40 "$work/out-$wm.txt"
        echo "the end of its trace:"
        tail -20 "$trace" 2>/dev/null
        return
    fi
    wait_size "$id" 1280 1024 || fail "full screen is $(geometry "$id")"
    xdotool key F11
    wait_size "$id" 1024 768 || fail "F11 window is $(geometry "$id")"
    # The browser does not hold the pointer: it goes where it is moved.
    xdotool mousemove 3 5
    sleep 0.5
    location=$(xdotool getmouselocation --shell | grep -E '^[XY]=' | tr '\n' ' ')
    [ "$location" = "X=3 Y=5 " ] || fail "pointer held at $location"
    xdotool windowclose "$id"
    for _ in $(seq 300); do kill -0 $viewer 2>/dev/null || break; sleep 0.1; done
    if kill -0 $viewer 2>/dev/null; then
        fail "still running after the window was destroyed"
        kill -9 $viewer
    fi
    wait $viewer
    code=$?
    if [ $code -ne 0 ]; then
        fail "exit code $code after the window was destroyed"
        grep -v '^ALSA' "$work/out-$wm.txt" | head -40
    fi
    for line in "window lost" "shutdown 0x1f" "window destroyed"; do
        grep -q "^$line" "$trace" || fail "no '$line' in the trace"
    done
    if grep -q "ALSA\|X Error" "$work/out-$wm.txt"; then fail "noise: $(head -3 "$work/out-$wm.txt")"; fi
}

run_case none
if command -v openbox >/dev/null; then
    # openbox names itself on the screen early in its start; a window mapped
    # before it handles requests stays unmapped, and the viewer waits for it
    # for ever. It runs the --startup command once it does.
    openbox --startup "touch '$work/openbox-ready'" >/dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 300); do [ -e "$work/openbox-ready" ] && break; sleep 0.1; done
    if [ -e "$work/openbox-ready" ]; then
        run_case openbox
    else
        wm=openbox
        fail "openbox did not start in 30 s"
    fi
else
    echo "openbox not installed: only the case without a window manager ran"
fi
[ $failures -eq 0 ] && echo "ok" || exit 1
