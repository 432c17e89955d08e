#!/usr/bin/env bash
# HEVC screen recording cost at 1920x1080 and 30 fps: CPU (user + system) and dropped frames of our
# recorder with the "h265_mp4" preset (libx265, veryfast, 5.2 Mb/s) against
# `ffmpeg -f x11grab -c:v libx265 -preset veryfast` at the same bit rate and keyframe interval (2 s),
# each recording the same moving screen-like content. Run it inside the test world:
#   bash scripts/test-world.sh bash bench/recording_hevc_bench.sh BUILD_DIR [SECONDS]
set -euo pipefail
build=${1:?usage: recording_hevc_bench.sh BUILD_DIR [SECONDS]}
seconds=${2:-60}
fps=30
bench="$build/bench/recording_bench"
display=""
for n in $(seq 170 230); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free display number" >&2; exit 1; }
work=$(mktemp -d /tmp/corvane-hevcbench.XXXXXX)
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp +extension MIT-SHM >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
export DISPLAY=$display
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

cpu_of() {  # the user + system seconds of a command run through /usr/bin/time
  /usr/bin/time -f "%U %S" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; return 1; }
  awk '{ printf "%.2f", $1 + $2 }' "$work/time"
}
codec_of() { ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,codec_tag_string -of csv=p=0 "$1"; }

"$bench" paint "$fps" $((seconds + 4)) & painter=$!
sleep 1
ours=$(cpu_of "$bench" record "$fps" "$seconds" "$work/ours.mp4" h265)
wait $painter
"$bench" paint "$fps" $((seconds + 4)) & painter=$!
sleep 1
peer=$(cpu_of ffmpeg -nostdin -loglevel error -y -f x11grab -framerate "$fps" -video_size 1920x1080 -i "$display+0,0" \
  -t "$seconds" -c:v libx265 -preset veryfast -b:v 5200k -g $((fps * 2)) -pix_fmt yuv420p -tag:v hvc1 \
  -x265-params log-level=error "$work/peer.mp4")
wait $painter
echo "== HEVC ${fps} fps 1920x1080, ${seconds} s =="
echo "ours:   cpu ${ours} s   $(codec_of "$work/ours.mp4")   $("$bench" count "$fps" "$work/ours.mp4")   $(stat -c %s "$work/ours.mp4") bytes"
echo "ffmpeg: cpu ${peer} s   $(codec_of "$work/peer.mp4")   $("$bench" count "$fps" "$work/peer.mp4")   $(stat -c %s "$work/peer.mp4") bytes"
awk -v a="$ours" -v b="$peer" 'BEGIN { printf "cpu ratio ours/ffmpeg: %.2f\n", a / b }'
