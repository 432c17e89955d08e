#!/usr/bin/env bash
# Memory of the program as it idles in the tray: PSS and RSS summed over its whole process tree
# (the program and its WebKit processes, from /proc/<pid>/smaps_rollup) 8 s after a start with
# consent and "--minimized", then after 25 and 100 full-monitor captures with the frame store's
# bytes beside them, and once more when the captures' background work has settled; Flameshot's
# resident daemon measured the same way in the same run, and the floor of the web view itself: a
# bare WebKitGTK program with one hidden view (bench/webkit_floor_probe.c).
# The idle figures beside Flameshot's daemon over several alternating starts, with each tool's first
# capture after its start, come from bench/idle_first_capture_bench.sh.
# Not part of the test run.
# Usage: scripts/test-world.sh bench/idle_footprint_bench.sh BUILD_DIR [CAPTURES]
set -euo pipefail
build=$(realpath "${1:?usage: scripts/test-world.sh bench/idle_footprint_bench.sh BUILD_DIR [CAPTURES]}")
captures=${2:-100}
here=$(dirname "$(realpath "$0")")
program="$build/app/corvane"
[ -x "$program" ] || { echo "no program at $program (build the corvane target first)" >&2; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "run it inside the test world (scripts/test-world.sh)" >&2; exit 1; }
if ! command -v flameshot >/dev/null; then
  apt-get install -y flameshot >/dev/null
fi

work=$(mktemp -d /tmp/corvane-footprint-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

# The pointer on the first monitor: the capture takes the monitor under it.
xdotool mousemove 960 540

echo "== Flameshot $(flameshot --version 2>/dev/null | head -1 | awk '{print $2}'), its daemon"
mkdir -p "$work/flameshot/.config/flameshot" "$work/flameshot/runtime"
chmod 700 "$work/flameshot/runtime"
printf '[General]\nshowStartupLaunchMessage=false\nshowDesktopNotification=false\ndisabledTrayIcon=true\n' \
  > "$work/flameshot/.config/flameshot/flameshot.ini"
python3 "$here/idle_footprint_probe.py" --daemon \
  "exec env HOME='$work/flameshot' XDG_CONFIG_HOME='$work/flameshot/.config' XDG_RUNTIME_DIR='$work/flameshot/runtime' flameshot"

echo "== A bare WebKitGTK $(pkg-config --modversion webkit2gtk-4.1) program: one hidden window, one web view"
cc -O2 -o "$work/webkit-floor" "$here/webkit_floor_probe.c" $(pkg-config --cflags --libs webkit2gtk-4.1)
mkdir -p "$work/floor/runtime"
chmod 700 "$work/floor/runtime"
python3 "$here/idle_footprint_probe.py" --daemon \
  "exec env HOME='$work/floor' XDG_CACHE_HOME='$work/floor/cache' XDG_DATA_HOME='$work/floor/data' XDG_RUNTIME_DIR='$work/floor/runtime' '$work/webkit-floor'"

echo "== Corvane, --minimized, then $captures full-monitor captures (F1, Enter)"
python3 "$here/idle_footprint_probe.py" --program "$program" --captures "$captures"
