#!/usr/bin/env bash
# Screen recording cost at 1920x1080, 30 and 60 fps: CPU (user + system) and dropped frames of our
# recorder against `ffmpeg -f x11grab -c:v libx264 -preset veryfast` at the same bit rate (8 Mb/s)
# and keyframe interval (2 s), each recording the same moving screen-like content.
# Usage: bench/recording_bench.sh BUILD_DIR [SECONDS]
set -euo pipefail
build=${1:?usage: recording_bench.sh BUILD_DIR [SECONDS]}
seconds=${2:-60}
bench="$build/bench/recording_bench"
display=""
for n in $(seq 170 230); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free display number" >&2; exit 1; }
work=$(mktemp -d /tmp/corvane-recbench.XXXXXX)
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp +extension MIT-SHM >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
export DISPLAY=$display
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

cpu_of() {  # the user + system seconds of a command run through /usr/bin/time
  /usr/bin/time -f "%U %S" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; return 1; }
  awk '{ printf "%.2f", $1 + $2 }' "$work/time"
}

for fps in 30 60; do
  "$bench" paint "$fps" $((seconds + 4)) & painter=$!
  sleep 1
  ours=$(cpu_of "$bench" record "$fps" "$seconds" "$work/ours_$fps.mp4")
  wait $painter
  "$bench" paint "$fps" $((seconds + 4)) & painter=$!
  sleep 1
  peer=$(cpu_of ffmpeg -nostdin -loglevel error -y -f x11grab -framerate "$fps" -video_size 1920x1080 -i "$display+0,0" \
    -t "$seconds" -c:v libx264 -preset veryfast -b:v 8M -g $((fps * 2)) -pix_fmt yuv420p "$work/peer_$fps.mp4")
  wait $painter
  echo "== ${fps} fps, ${seconds} s =="
  echo "ours:   cpu ${ours} s   $("$bench" count "$fps" "$work/ours_$fps.mp4")"
  echo "ffmpeg: cpu ${peer} s   $("$bench" count "$fps" "$work/peer_$fps.mp4")"
  awk -v a="$ours" -v b="$peer" 'BEGIN { printf "cpu ratio ours/ffmpeg: %.2f (goal <= 0.80)\n", a / b }'
done
