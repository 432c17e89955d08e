#!/usr/bin/env bash
# Time from the capture hotkey to the overlay on screen with its frozen frame painted, at 1920x1080
# and 3840x2160, beside Flameshot (`flameshot gui`) measured the same way in the same run. Each
# size gets a private Xvfb, a D-Bus session and openbox; bench/capture_overlay_probe.c does the
# timing. Corvane also gets "ready": the key, a drag as soon as the overlay maps, until that selection's
# marks show. Prints the medians and the ratios. Not part of the test run.
# With SHOTS_DIR set, the screen is also saved 50, 100 and 200 ms after the key (and a drag given
# at once) at each size, as SHOTS_DIR/overlay-<size>-<ms>ms.png.
# Usage: bench/capture_overlay_bench.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(realpath "${1:?usage: capture_overlay_bench.sh BUILD_DIR [RUNS]}")
runs=${2:-8}
here=$(dirname "$(realpath "$0")")
program="$build/app/corvane"
[ -x "$program" ] || { echo "no program at $program (build the corvane target first)" >&2; exit 1; }
if ! command -v flameshot >/dev/null; then
  apt-get install -y flameshot >/dev/null
fi

work=$(mktemp -d /tmp/corvane-overlay-bench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  sleep 0.5
  rm -rf "$work"
}
trap cleanup EXIT

cc -O2 -o "$work/probe" "$here/capture_overlay_probe.c" $(pkg-config --cflags --libs xcb xcb-xtest xcb-keysyms) -lm

. "$here/bench_desktop.sh"

median_of() { sed -n "s/^median $2 \([0-9.]*\).*/\1/p" "$1"; }

declare -A corvane_ms flameshot_ms
for size in 1920x1080 3840x2160; do
  start_private_desktop "$size" "$work/keyring-$size"

  # Corvane as a user starts it: WebKit paints the way the program sets it up.
  dir="$work/corvane-$size"
  prepare_corvane_home "$dir"
  env HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" \
    XDG_RUNTIME_DIR="$dir/runtime" "$dir/bin/corvane" >"$dir/log" 2>&1 &
  corvane_pid=$!
  pids+=($corvane_pid)
  sleep 10  # start-up: windows pre-created, hotkeys registered
  echo "== Corvane, $size (F1)"
  "$work/probe" --key F1 "$runs" 5000 | tee "$work/corvane-$size.txt" || true
  echo "== Corvane, $size (F1, then a drag as soon as the overlay maps)"
  "$work/probe" --key F1 "$runs" 5000 --drag | tee "$work/corvane-ready-$size.txt" || true
  if [ -n "${SHOTS_DIR:-}" ]; then
    mkdir -p "$SHOTS_DIR"
    w=${size%x*} h=${size#*x}
    # A desktop to freeze: the probe leaves the root window black.
    convert -size "$size" gradient:'#3a6ea5-#c98b3c' -swirl 120 "$work/desktop.png"
    # ImageMagick 6's display sets the root window's picture and then exits with 1.
    display -window root "$work/desktop.png" || true
    for ms in 50 100 200; do
      sleep 1
      xdotool key F1 mousemove $((w * 3 / 8)) $((h * 2 / 5)) mousedown 1 mousemove $((w / 2)) $((h * 9 / 20)) \
        mousemove $((w * 5 / 8)) $((h / 2)) mouseup 1 sleep "0.$(printf '%03d' "$ms")" exec --sync import -window root "$SHOTS_DIR/overlay-$size-${ms}ms.png"
      xdotool key Escape
    done
    xsetroot -solid black
  fi
  kill "$corvane_pid" 2>/dev/null || true
  sleep 1

  # Flameshot: its resident daemon, asked for a capture by `flameshot gui` as its hotkey does.
  fdir="$work/flameshot-$size"
  mkdir -p "$fdir/home/.config/flameshot" "$fdir/runtime"
  chmod 700 "$fdir/runtime"
  printf '[General]\nshowStartupLaunchMessage=false\nshowDesktopNotification=false\ndisabledTrayIcon=true\n' \
    > "$fdir/home/.config/flameshot/flameshot.ini"
  env HOME="$fdir/home" XDG_CONFIG_HOME="$fdir/home/.config" XDG_RUNTIME_DIR="$fdir/runtime" flameshot >"$fdir/log" 2>&1 &
  flameshot_pid=$!
  pids+=($flameshot_pid)
  sleep 3
  echo "== Flameshot $(flameshot --version 2>/dev/null | head -1 | awk '{print $2}'), $size (flameshot gui)"
  "$work/probe" --exec "HOME='$fdir/home' XDG_CONFIG_HOME='$fdir/home/.config' XDG_RUNTIME_DIR='$fdir/runtime' flameshot gui" \
    "$runs" 5000 | tee "$work/flameshot-$size.txt" || true
  kill "$flameshot_pid" 2>/dev/null || true

  for what in map_ms paint_ms ui_ms; do
    corvane_ms[$size.$what]=$(median_of "$work/corvane-$size.txt" $what)
    flameshot_ms[$size.$what]=$(median_of "$work/flameshot-$size.txt" $what)
  done
  corvane_ms[$size.ready_ms]=$(median_of "$work/corvane-ready-$size.txt" ready_ms)
  # Beside Flameshot's ui figure: its interface takes a drag once it is painted.
  flameshot_ms[$size.ready_ms]=${flameshot_ms[$size.ui_ms]:-}
  kill "$DBUS_SESSION_BUS_PID" 2>/dev/null || true
  unset DBUS_SESSION_BUS_ADDRESS DBUS_SESSION_BUS_PID
  sleep 1
done

echo
echo "hotkey -> overlay window mapped (map_ms), -> its frame painted (paint_ms), -> frame and marks painted (ui_ms);"
echo "hotkey, a drag as soon as the overlay maps -> that selection's marks on screen (ready_ms; Flameshot's column: its ui_ms); medians in ms"
printf '%-10s %-9s %10s %10s %8s\n' size figure corvane flameshot ratio
for size in 1920x1080 3840x2160; do
  for what in map_ms paint_ms ui_ms ready_ms; do
    c=${corvane_ms[$size.$what]:-}
    f=${flameshot_ms[$size.$what]:-}
    ratio=-
    if [ -n "$c" ] && [ -n "$f" ]; then ratio=$(awk -v c="$c" -v f="$f" 'BEGIN { printf "%.2f", c / f }'); fi
    printf '%-10s %-9s %10s %10s %8s\n' "$size" "$what" "${c:--}" "${f:--}" "$ratio"
  done
done
