#!/usr/bin/env bash
# Runs a test program that needs an X display: starts Xvfb on a display number it picks itself
# and a small window manager (twm) on it, runs the program there, and stops both again. When no
# display can be started it exits with 77, which CTest reports as skipped, and says why.
#
# Usage: tests/run-with-display.sh <program> [arguments...]
set -uo pipefail

skip() {
    echo "SKIPPED: $*" >&2
    exit 77
}

for tool in Xvfb twm xwd convert; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps.sh installs it)"
done

work=$(mktemp -d)
xvfb_pid=""
wm_pid=""
cleanup() {
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb chooses a free display number and writes it to the given descriptor once it accepts
# connections, so concurrent runs never race for a number.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
done
[ -s "$work/display" ] || skip "Xvfb did not start: $(tail -n 3 "$work/xvfb.log" | tr '\n' ' ')"
export DISPLAY=":$(head -n 1 "$work/display")"

# Windows are placed at once, where their program asks, without a title bar to click; the
# server's built-in font serves twm, so no font package is needed.
cat >"$work/twmrc" <<'TWMRC'
RandomPlacement
UsePPosition "on"
NoTitle
TitleFont "fixed"
ResizeFont "fixed"
MenuFont "fixed"
IconFont "fixed"
IconManagerFont "fixed"
TWMRC
twm -display "$DISPLAY" -f "$work/twmrc" >"$work/twm.log" 2>&1 &
wm_pid=$!
sleep 0.5
kill -0 "$wm_pid" 2>/dev/null || skip "twm did not start on $DISPLAY: $(tail -n 3 "$work/twm.log" | tr '\n' ' ')"

echo "Running on display $DISPLAY with twm"
"$@"
