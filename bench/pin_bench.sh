#!/usr/bin/env bash
# Time from F3 with a 4000x3000 PNG on the clipboard (pointer on the right-hand monitor) to that
# picture painted as a pin on screen, then the native stages on their own: pin_stages_bench, whose
# picture (flat light blocks between grainy ones, as a screenshot with photos in it) is the one put
# on the clipboard.
# Beside it, press by press, feh started with the same PNG scaled into a window of the pin's size and place: no
# Debian program pins from a command line, so the nearest peer is a viewer showing that picture
# that small. bench/photo_open_probe.c watches the monitor until the picture's colour shows. Prints
# the medians and the ratio to feh. Not part of the tests.
# Run inside the test world: bash scripts/test-world.sh bench/pin_bench.sh BUILD_DIR [RUNS]
# CORVANE_PROGRAM names another build of the program to time (an earlier one, for a before/after).
set -euo pipefail
build=$(realpath "${1:?usage: pin_bench.sh BUILD_DIR [RUNS]}")
runs=${2:-7}
here=$(dirname "$(realpath "$0")")
program=$(realpath "${CORVANE_PROGRAM:-$build/app/corvane}")
stages="$build/bench/pin_stages_bench"
[ -x "$program" ] && [ -x "$stages" ] || { echo "build the corvane and pin_stages_bench targets first" >&2; exit 1; }
command -v feh > /dev/null || apt-get install -y feh > /dev/null 2>&1 || echo "feh could not be installed: no peer figure" >&2

work=$(mktemp -d /tmp/corvane-pin-bench-XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; sleep 0.3; rm -rf "$work"; }
trap cleanup EXIT

cc -O2 -o "$work/probe" "$here/photo_open_probe.c" $(pkg-config --cflags --libs xcb)
"$stages" --write-png "$work/big.png"
# The probe waits for the picture's flat blocks: #f0f2f5.
colour="240 242 245"
read -r sw sh < <(xdpyinfo | awk '/dimensions:/ {split($2, a, "x"); print a[1], a[2]}')
# The monitor under the pointer: RIGHT in the two-monitor test world, else the only one.
if [ "$sw" -ge 3840 ]; then mon_x=1920; else mon_x=0; fi
area="$mon_x 0 1920 $sh"

dir="$work/corvane"
mkdir -p "$dir/home" "$dir/config/com.corvane.corvane.desktop" "$dir/data" "$dir/cache" "$dir/runtime" "$dir/bin"
chmod 700 "$dir/runtime"
echo '{"accepted": true, "version": "2.0.0", "acceptedAt": 1700000000000}' > "$dir/config/com.corvane.corvane.desktop/privacy.json"
echo '{"playShutterSound": false}' > "$dir/config/com.corvane.corvane.desktop/settings.json"
ln "$program" "$dir/bin/corvane" 2>/dev/null || cp "$program" "$dir/bin/corvane"
# As the desktop starts it: the program chooses how its views paint.
HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" \
  XDG_RUNTIME_DIR="$dir/runtime" "$dir/bin/corvane" --minimized > "$work/corvane.log" 2>&1 &
corvane_pid=$!
pids+=($corvane_pid)
sleep 10  # start-up: windows pre-created, hotkeys registered

xclip -selection clipboard -t image/png -i "$work/big.png"
xdotool mousemove $((mon_x + 600)) 500
median() { grep -v timeout "$1" | sort -n | awk '{a[NR]=$1} END {if (NR == 0) print "n/a"; else print a[int((NR + 1) / 2)]}'; }

: > "$work/corvane.txt"
: > "$work/feh.txt"
have_feh=$(command -v feh > /dev/null && echo 1 || echo 0)
# Ours and feh alternate press by press, with the program (and its clipboard history) running
# throughout, so that both meet the same machine.
for _ in $(seq "$runs"); do
  "$work/probe" $area $colour 10000 > "$work/probe.out" &
  probe=$!
  xdotool key F3
  wait "$probe" || true
  cat "$work/probe.out" >> "$work/corvane.txt"
  # Escape on the focused pin closes it, as a user does; the next run starts on an empty monitor.
  for _ in $(seq 10); do
    open_pins=$( (xdotool search --onlyvisible --name "珂梵 Corvane · pin_" 2>/dev/null || true) )
    [ -z "$open_pins" ] && break
    for id in $open_pins; do
      xdotool windowactivate --sync "$id" 2>/dev/null || true
      sleep 0.3
      xdotool key Escape
    done
    sleep 0.5
  done
  sleep 1
  if [ "$have_feh" = 1 ]; then
    "$work/probe" $area $colour 10000 > "$work/probe.out" &
    probe=$!
    feh --no-menus --borderless --scale-down --geometry 960x720+$((mon_x + 120))+120 "$work/big.png" &
    viewer=$!
    wait "$probe" || true
    cat "$work/probe.out" >> "$work/feh.txt"
    kill "$viewer" 2>/dev/null || true
    wait "$viewer" 2>/dev/null || true
    sleep 1
  fi
done
pins_left=$( (xdotool search --onlyvisible --name "珂梵 Corvane · pin_" 2>/dev/null || true) | wc -l)
kill "$corvane_pid" 2>/dev/null || true
sleep 1
[ "$have_feh" = 1 ] || rm -f "$work/feh.txt"

echo "F3 -> the 4000x3000 pin painted, ms: corvane median $(median "$work/corvane.txt") ($(tr '\n' ' ' < "$work/corvane.txt"))"
[ "$pins_left" = 0 ] || echo "($pins_left pin windows were still open at the end: Escape did not close them)"
if [ -f "$work/feh.txt" ]; then
  echo "feh with the same PNG in a 960x720 window, ms: median $(median "$work/feh.txt") ($(tr '\n' ' ' < "$work/feh.txt"))"
  awk -v c="$(median "$work/corvane.txt")" -v f="$(median "$work/feh.txt")" 'BEGIN { if (f > 0) printf "ratio to feh: %.2f (goal for corvane: 500 ms)\n", c / f }'
fi
"$stages"
