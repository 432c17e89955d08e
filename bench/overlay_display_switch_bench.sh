#!/usr/bin/env bash
# Time from Tab in the capture overlay to the overlay painted with the other display's frame, beside
# the main road's figure (hotkey to the overlay painted) in the same runs. Needs the two-monitor
# world (Xorg dummy with LEFT and RIGHT, as scripts/test-world.sh sets up when run as root):
#   bash scripts/test-world.sh bench/overlay_display_switch_bench.sh BUILD_DIR [RUNS]
# bench/capture_overlay_probe.c does the timing. Prints the medians. Not part of the test run.
set -euo pipefail
build=$(realpath "${1:?usage: overlay_display_switch_bench.sh BUILD_DIR [RUNS]}")
runs=${2:-10}
here=$(dirname "$(realpath "$0")")
program="$build/app/corvane"
[ -x "$program" ] || { echo "no program at $program (build the corvane target first)" >&2; exit 1; }
monitors=$(xrandr --listmonitors | sed -n 's/^ *[0-9]*: [+*]*\([A-Z]*\) \([0-9]*\)\/[0-9]*x\([0-9]*\)\/[0-9]*+\([0-9]*\)+0.*/\1 \2 \3 \4/p')
left=$(echo "$monitors" | awk '$1 == "LEFT" { print $4 }')
right=$(echo "$monitors" | awk '$1 == "RIGHT" { print $4 }')
size=$(echo "$monitors" | awk '$1 == "LEFT" { print $2 ":" $3 }')
[ -n "$left" ] && [ -n "$right" ] || { echo "needs the LEFT and RIGHT monitors of the two-monitor world" >&2; exit 1; }

work=$(mktemp -d /tmp/corvane-switch-bench-XXXXXX)
corvane_pid=
cleanup() {
  [ -n "$corvane_pid" ] && kill "$corvane_pid" 2>/dev/null || true
  sleep 0.5
  rm -rf "$work"
}
trap cleanup EXIT

cc -O2 -o "$work/probe" "$here/capture_overlay_probe.c" $(pkg-config --cflags --libs xcb xcb-xtest xcb-keysyms) -lm

dir="$work/corvane"
mkdir -p "$dir/home" "$dir/config/com.corvane.corvane.desktop" "$dir/data" "$dir/cache" "$dir/runtime" "$dir/bin"
chmod 700 "$dir/runtime"
echo '{"accepted": true, "version": "2.0.0", "acceptedAt": 1700000000000}' > "$dir/config/com.corvane.corvane.desktop/privacy.json"
echo '{"playShutterSound": false, "enableSmartSnap": false}' > "$dir/config/com.corvane.corvane.desktop/settings.json"
ln "$program" "$dir/bin/corvane" 2>/dev/null || cp "$program" "$dir/bin/corvane"
env HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" \
  XDG_RUNTIME_DIR="$dir/runtime" "$dir/bin/corvane" >"$dir/log" 2>&1 &
corvane_pid=$!
sleep 10  # start-up: windows pre-created, hotkeys registered

echo "== Corvane, F1 on LEFT (x=$left), then Tab to RIGHT (x=$right), ${size/:/x} each"
"$work/probe" --key F1 "$runs" 5000 --switch "$left:$right:$size" | tee "$work/switch.txt" || true
paint=$(sed -n 's/^median paint_ms \([0-9.]*\).*/\1/p' "$work/switch.txt")
switch=$(sed -n 's/^median switch_ms \([0-9.]*\).*/\1/p' "$work/switch.txt")
echo
echo "hotkey -> overlay painted on LEFT (paint_ms), Tab -> overlay painted with RIGHT's frame (switch_ms); medians in ms"
printf '%-10s %10s\n' paint_ms "${paint:--}" switch_ms "${switch:--}"
if [ -n "$paint" ] && [ -n "$switch" ]; then
  awk -v p="$paint" -v s="$switch" 'BEGIN { printf "switch / paint: %.2f (goal: no slower, at most 1.00)\n", s / p }'
fi
