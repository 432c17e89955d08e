#!/usr/bin/env bash
# HEVC screen recording cost at 1920x1080 and 30 fps: CPU (user + system) and lost frames of our
# recorder with the "h265_mp4" preset (libx265 at its x265 preset, 5.2 Mb/s) against
# `ffmpeg -f x11grab -c:v libx265 -preset P` at the same bit rate and keyframe interval (2 s), P
# being the same speed class as ours, each recording the same moving screen-like content.
# Runs alternate, ours then ffmpeg, so both see the same load; the figures are the medians of the
# runs with the 1-minute load average beside them. A lost frame is a counter value missing from
# the file between its first and last second.
# Each file's decoded frame count (ffprobe -count_frames) and its longest step between two frames'
# times are printed beside it (ffmpeg repeats frames to keep its rate, so only the counter shows
# what it lost); BURNERS busy loops, when given, run beside both for a loaded machine.
# Goal: at or under ffmpeg's CPU with no lost frame.
# Run it inside the test world:
#   bash scripts/test-world.sh bash bench/recording_hevc_bench.sh BUILD_DIR [SECONDS] [RUNS] [PEER PRESET] [BURNERS]
set -euo pipefail
build=${1:?usage: recording_hevc_bench.sh BUILD_DIR [SECONDS] [RUNS] [PEER PRESET] [BURNERS]}
seconds=${2:-15}
runs=${3:-5}
# The x265 preset of our "h265_mp4" (kHevcPreset in corvane-media/src/sink_writer.cpp).
preset=${4:-superfast}
burners=${5:-0}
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
busy=()
trap 'kill $xvfb "${busy[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT
export DISPLAY=$display
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

cpu_of() {  # the user + system seconds of a command run through /usr/bin/time
  /usr/bin/time -f "%U %S" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; return 1; }
  awk '{ printf "%.2f", $1 + $2 }' "$work/time"
}
codec_of() { ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,codec_tag_string -of csv=p=0 "$1"; }
frames_of() {  # decoded frames, and the longest step between two frames' times in ms
  local n gap
  n=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$1")
  gap=$(ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 "$1" | sort -g |
    awk 'NR > 1 && $1 - p > m { m = $1 - p } { p = $1 } END { printf "%.0f", m * 1000 }')
  echo "$n frames, longest step ${gap} ms"
}
lost_of() { "$bench" count "$fps" "$1" | sed -nE 's/.* missing ([0-9]+) of .*/\1/p'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
load() { cut -d' ' -f1 /proc/loadavg; }
painted() {  # painted COMMAND...: runs it while the painter draws
  "$bench" paint "$fps" $((seconds + 4)) & local painter=$!
  sleep 1
  "$@"
  wait $painter
}

for ((b = 0; b < burners; b++)); do (while :; do :; done) & busy+=($!); done

ours_cpu=(); peer_cpu=(); ours_lost=(); peer_lost=(); loads=()
for ((r = 1; r <= runs; r++)); do
  loads+=("$(load)")
  painted cpu_of "$bench" record "$fps" "$seconds" "$work/ours.mp4" h265 > "$work/cpu_ours"
  ours_cpu+=("$(cat "$work/cpu_ours")"); ours_lost+=("$(lost_of "$work/ours.mp4")")
  loads+=("$(load)")
  painted cpu_of ffmpeg -nostdin -loglevel error -y -f x11grab -framerate "$fps" -video_size 1920x1080 -i "$display+0,0" \
    -t "$seconds" -c:v libx265 -preset "$preset" -b:v 5200k -g $((fps * 2)) -pix_fmt yuv420p -tag:v hvc1 \
    -x265-params log-level=error "$work/peer.mp4" > "$work/cpu_peer"
  peer_cpu+=("$(cat "$work/cpu_peer")"); peer_lost+=("$(lost_of "$work/peer.mp4")")
  printf 'run %d: ours cpu %s s lost %s (%s), ffmpeg cpu %s s lost %s (%s) (load %s)\n' "$r" "${ours_cpu[-1]}" "${ours_lost[-1]}" \
    "$(frames_of "$work/ours.mp4")" "${peer_cpu[-1]}" "${peer_lost[-1]}" "$(frames_of "$work/peer.mp4")" "${loads[-1]}"
done
ours_m=$(printf '%s\n' "${ours_cpu[@]}" | median)
peer_m=$(printf '%s\n' "${peer_cpu[@]}" | median)
echo "== HEVC ${fps} fps 1920x1080, ${seconds} s takes, ${runs} runs, ffmpeg -preset $preset, ${burners} busy loops beside =="
echo "ours:   median cpu ${ours_m} s ($(awk -v c="$ours_m" -v s="$seconds" 'BEGIN { printf "%.2f", c / s }') cores), lost frames per run: ${ours_lost[*]}   $(codec_of "$work/ours.mp4")   $(stat -c %s "$work/ours.mp4") bytes"
echo "ffmpeg: median cpu ${peer_m} s ($(awk -v c="$peer_m" -v s="$seconds" 'BEGIN { printf "%.2f", c / s }') cores), lost frames per run: ${peer_lost[*]}   $(codec_of "$work/peer.mp4")   $(stat -c %s "$work/peer.mp4") bytes"
echo "load average (1 min) over the runs: median $(printf '%s\n' "${loads[@]}" | median), from $(printf '%s\n' "${loads[@]}" | sort -g | head -1) to $(printf '%s\n' "${loads[@]}" | sort -g | tail -1)"
awk -v a="$ours_m" -v b="$peer_m" 'BEGIN { printf "cpu ratio ours/ffmpeg: %.2f (goal <= 1.00, no lost frame)\n", a / b }'
