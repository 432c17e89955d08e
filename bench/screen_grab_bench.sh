#!/usr/bin/env bash
# Times screen grabs on a 3840x2160 screen of a private Xvfb (MIT-SHM on), then prints the figures.
# Usage: bench/screen_grab_bench.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: screen_grab_bench.sh BUILD_DIR}
display=""
for n in $(seq 170 230); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free display number" >&2; exit 1; }
Xvfb "$display" -screen 0 3840x2160x24 -nolisten tcp +extension MIT-SHM >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 100); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
DISPLAY=$display "$build/bench/screen_grab_bench"
