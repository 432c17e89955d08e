#!/usr/bin/env bash
# Time from Ctrl+Shift+D to the split dock painted on the right edge and a maximised client beside
# it shrunk: cold (the first key after start-up, the dock's window and page made then) and warm
# (re-opening from its collapsed strip). Goal: 400 ms cold, 150 ms warm. Debian has no program with
# such a dock to time beside it, so the figures stand against the goal. bench/split_dock_probe.c
# does the timing. Not part of the test run; runs in the test world (X, openbox, D-Bus):
# Usage: bash scripts/test-world.sh bench/split_dock_bench.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(realpath "${1:?usage: split_dock_bench.sh BUILD_DIR [RUNS]}")
runs=${2:-8}
here=$(dirname "$(realpath "$0")")
program="$build/app/corvane"
[ -x "$program" ] || { echo "no program at $program (build the corvane target first)" >&2; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY: run it through scripts/test-world.sh" >&2; exit 1; }

work=$(mktemp -d /tmp/corvane-dock-bench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  sleep 0.5
  rm -rf "$work"
}
trap cleanup EXIT

cc -O2 -o "$work/probe" "$here/split_dock_probe.c" $(pkg-config --cflags --libs xcb xcb-xtest xcb-keysyms)

# A fresh home: consent given, the first-run guide done, no shutter sound.
dir="$work/corvane"
mkdir -p "$dir/home" "$dir/config/com.corvane.corvane.desktop" "$dir/data" "$dir/cache" "$dir/runtime"
chmod 700 "$dir/runtime"
echo '{"accepted": true, "version": "2.0.0", "acceptedAt": 1700000000000}' > "$dir/config/com.corvane.corvane.desktop/privacy.json"
echo '{"playShutterSound": false, "onboardingCompleted": true}' > "$dir/config/com.corvane.corvane.desktop/settings.json"

screen_w=$(xdpyinfo | sed -n 's/.*dimensions: *\([0-9]*\)x.*/\1/p')
# The dock opens on the monitor under the pointer, beside the client there: the rightmost one.
title="corvane dock bench client $$"
xterm -T "$title" -geometry "80x24+$((screen_w - 1200))+120" -e sleep 600 &
pids+=($!)
client=$(xdotool search --sync --name "$title" | head -1)
xdotool mousemove $((screen_w - 900)) 500

env HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" \
  XDG_RUNTIME_DIR="$dir/runtime" "$program" >"$dir/log" 2>&1 &
pids+=($!)
sleep 10  # start-up: windows pre-created, hotkeys registered

echo "== Corvane, Ctrl+Shift+D, dock 380 px on the right edge of a ${screen_w} px wide screen"
"$work/probe" "$client" $((screen_w - 380)) 380 "$runs" 5000 | tee "$work/dock.txt" || true
cold=$(sed -n 's/^cold .*done_ms \([0-9.-]*\).*/\1/p' "$work/dock.txt")
warm=$(sed -n 's/^median done_ms \([0-9.-]*\).*/\1/p' "$work/dock.txt")
echo
printf '%-34s %10s %10s\n' "" "measured" "goal"
printf '%-34s %8s ms %8s ms\n' "cold: key to painted and shrunk" "${cold:-?}" 400
printf '%-34s %8s ms %8s ms\n' "warm: key to painted and shrunk" "${warm:-?}" 150
