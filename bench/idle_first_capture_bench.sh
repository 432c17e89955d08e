#!/usr/bin/env bash
# The tray program as the desktop starts it ("--minimized", consent given) beside Flameshot's
# resident daemon, round by round in one private Xvfb (1920x1080) with openbox, the two tools
# alternating which goes first: each round starts each tool afresh, takes the idle PSS and RSS of
# its whole process tree 10 s after the start (bench/idle_footprint_probe.py --pid), then times
# its first capture after the start and three later ones with bench/capture_overlay_probe.c (the
# key F1 for Corvane, `flameshot gui` for Flameshot): hotkey -> overlay mapped (map_ms), -> its
# frozen frame painted (paint_ms), -> frame and marks painted (ui_ms). Prints every round, then
# the medians over the rounds, with the load average of each round beside them.
# Not part of the test run.
# Usage: bench/idle_first_capture_bench.sh BUILD_DIR [ROUNDS]
set -euo pipefail
build=$(realpath "${1:?usage: idle_first_capture_bench.sh BUILD_DIR [ROUNDS]}")
rounds=${2:-5}
here=$(dirname "$(realpath "$0")")
program="$build/app/corvane"
[ -x "$program" ] || { echo "no program at $program (build the corvane target first)" >&2; exit 1; }
if ! command -v flameshot >/dev/null; then
  apt-get install -y flameshot >/dev/null
fi

work=$(mktemp -d /tmp/corvane-idle-first-bench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  sleep 0.5
  rm -rf "$work"
}
trap cleanup EXIT

cc -O2 -o "$work/probe" "$here/capture_overlay_probe.c" $(pkg-config --cflags --libs xcb xcb-xtest xcb-keysyms) -lm

. "$here/bench_desktop.sh"
start_private_desktop 1920x1080 "$work/keyring"

results="$work/results"
: >"$results"

# One line of the probe's output for run N: "map paint ui" (a dash for what was not seen).
run_figures() {
  awk -v n="$2" '$1 == "run" && $2 == n {
    m = p = u = "-"
    for (i = 3; i < NF; i++) {
      if ($i == "map_ms") m = $(i + 1); if ($i == "paint_ms") p = $(i + 1); if ($i == "ui_ms") u = $(i + 1)
    }
    gsub(",", "", m); gsub(",", "", p); gsub(",", "", u); print m, p, u }' "$1"
}

# TOOL ROUND FOOTPRINT_LINE PROBE_FILE: appends "tool round pss rss web first(map paint ui) later-median(ui)".
record() {
  local tool=$1 round=$2 foot=$3 file=$4
  local pss rss web first later
  pss=$(awk '{print $2}' <<<"$foot")
  rss=$(awk '{print $4}' <<<"$foot")
  web=$(awk '{print $6}' <<<"$foot")
  first=$(run_figures "$file" 1)
  later=$(for n in 2 3 4; do run_figures "$file" $n; done | awk '{print $3}' | grep -v '^-$' | sort -n | awk '{a[NR]=$1} END {print (NR ? a[int((NR+1)/2)] : "-")}')
  echo "$tool $round $pss $rss $web $first $later $(cut -d' ' -f1 /proc/loadavg)" | tee -a "$results"
}

corvane_round() {
  local round=$1 dir="$work/corvane-$1"
  prepare_corvane_home "$dir"
  env HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" \
    XDG_RUNTIME_DIR="$dir/runtime" "$dir/bin/corvane" --minimized >"$dir/log" 2>&1 &
  local pid=$!
  pids+=($pid)
  sleep 10
  local foot
  foot=$(python3 "$here/idle_footprint_probe.py" --pid "$pid")
  "$work/probe" --key F1 4 5000 >"$dir/probe.txt" || true
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  record corvane "$round" "$foot" "$dir/probe.txt"
}

flameshot_round() {
  local round=$1 dir="$work/flameshot-$1"
  mkdir -p "$dir/home/.config/flameshot" "$dir/runtime"
  chmod 700 "$dir/runtime"
  printf '[General]\nshowStartupLaunchMessage=false\nshowDesktopNotification=false\ndisabledTrayIcon=true\n' \
    > "$dir/home/.config/flameshot/flameshot.ini"
  env HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" XDG_RUNTIME_DIR="$dir/runtime" flameshot >"$dir/log" 2>&1 &
  local pid=$!
  pids+=($pid)
  sleep 10
  local foot
  foot=$(python3 "$here/idle_footprint_probe.py" --pid "$pid")
  "$work/probe" --exec "HOME='$dir/home' XDG_CONFIG_HOME='$dir/home/.config' XDG_RUNTIME_DIR='$dir/runtime' flameshot gui" \
    4 5000 >"$dir/probe.txt" || true
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  record flameshot "$round" "$foot" "$dir/probe.txt"
}

echo "tool round idle_pss_mib idle_rss_mib web_processes first_map_ms first_paint_ms first_ui_ms later_ui_ms load1"
for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then corvane_round "$round"; flameshot_round "$round"
  else flameshot_round "$round"; corvane_round "$round"; fi
done

median_col() {
  awk -v t="$1" -v c="$2" '$1 == t && $c != "-" {print $c}' "$results" | sort -n |
    awk '{a[NR]=$1} END {if (!NR) print "-"; else if (NR % 2) print a[(NR+1)/2]; else printf "%.1f\n", (a[NR/2]+a[NR/2+1])/2}'
}
echo
echo "medians over $rounds rounds (load average, 1 min, per round: $(awk '{printf "%s ", $NF}' "$results"))"
printf '%-16s %10s %10s\n' figure corvane flameshot
col=3
for what in idle_pss_mib idle_rss_mib web_processes first_map_ms first_paint_ms first_ui_ms later_ui_ms; do
  printf '%-16s %10s %10s\n' "$what" "$(median_col corvane $col)" "$(median_col flameshot $col)"
  col=$((col + 1))
done
