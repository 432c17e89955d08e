#!/usr/bin/env bash
# Time from the corner toast's window mapping to its card on screen, for the first toast after a
# start and for the ones after it: F1, a drag, Ctrl+C with the main window hidden, as a user copies
# a region (the toast then says so). bench/toast_paint_probe.c watches the toast's window; the
# desktop behind it is one flat colour, so its card shows as soon as its text does. Prints every
# run and the median. Not part of the tests.
# Run inside the test world: bash scripts/test-world.sh bench/toast_bench.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(realpath "${1:?usage: toast_bench.sh BUILD_DIR [RUNS]}")
runs=${2:-7}
here=$(dirname "$(realpath "$0")")
program=$(realpath "${CORVANE_PROGRAM:-$build/app/corvane}")
[ -x "$program" ] || { echo "build the corvane target first" >&2; exit 1; }

work=$(mktemp -d /tmp/corvane-toast-bench-XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; sleep 0.3; rm -rf "$work"; }
trap cleanup EXIT

cc -O2 -o "$work/probe" "$here/toast_paint_probe.c" $(pkg-config --cflags --libs xcb)
xsetroot -solid '#406040'

dir="$work/corvane"
mkdir -p "$dir/home" "$dir/config/com.corvane.corvane.desktop" "$dir/data" "$dir/cache" "$dir/runtime" "$dir/bin"
chmod 700 "$dir/runtime"
echo '{"accepted": true, "version": "2.0.0", "acceptedAt": 1700000000000}' > "$dir/config/com.corvane.corvane.desktop/privacy.json"
echo '{"playShutterSound": false}' > "$dir/config/com.corvane.corvane.desktop/settings.json"
ln "$program" "$dir/bin/corvane" 2>/dev/null || cp "$program" "$dir/bin/corvane"
HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" \
  XDG_RUNTIME_DIR="$dir/runtime" "$dir/bin/corvane" --minimized > "$work/corvane.log" 2>&1 &
pids+=($!)
sleep 8  # start-up: windows pre-created, hotkeys registered

: > "$work/runs.txt"
for run in $(seq "$runs"); do
  xdotool mousemove 400 300
  xdotool key F1
  for _ in $(seq 50); do
    xdotool search --onlyvisible --name "珂梵 Corvane Capture Overlay" >/dev/null 2>&1 && break
    sleep 0.1
  done
  sleep 0.5
  xdotool mousedown 1 mousemove 500 400 mousemove 700 500 mouseup 1
  sleep 0.3
  toast=$(xdotool search --name "珂梵 Corvane Toast" 2>/dev/null | head -1 || true)
  if [ -n "$toast" ]; then
    "$work/probe" "$toast" 5000 > "$work/probe.out" &
    probe=$!
    xdotool key ctrl+c
    wait "$probe" || true
  else
    # No toast window yet: the copy makes it.
    xdotool key ctrl+c
    echo "no toast window before run $run" >&2
    echo timeout > "$work/probe.out"
  fi
  echo "run $run: $(cat "$work/probe.out")" | tee -a "$work/runs.txt"
  sleep 3  # the toast goes after 2.2 s
done
median=$(grep -v timeout "$work/runs.txt" | awk '{print $3}' | sort -n | awk '{a[NR]=$1} END {if (NR == 0) print "n/a"; else print a[int((NR + 1) / 2)]}')
echo "toast mapped -> its card on screen, ms: first $(awk 'NR == 1 {print $3}' "$work/runs.txt"), median $median (goal: 150 ms)"
