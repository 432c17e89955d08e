#!/usr/bin/env bash
# The start and the length of a take's sound against its pictures, with a 440 Hz tone playing into
# the null sink: how long the first frame waits for the sound, the sound track's start and end
# against the video's, and the tone's level in the first 100 ms. The peer is FFmpeg reading the
# same monitor (`ffmpeg -f pulse`): how long after it starts its first sound arrives.
# Run inside the test world (it has the null sink):
#   scripts/test-world.sh bench/recording_sound_start_bench.sh BUILD_DIR [SECONDS] [RUNS]
set -euo pipefail
build=${1:?usage: recording_sound_start_bench.sh BUILD_DIR [SECONDS] [RUNS]}
seconds=${2:-25}
runs=${3:-3}
bench="$build/bench/recording_bench"
work=$(mktemp -d /tmp/corvane-soundbench.XXXXXX)
sine=$(pactl load-module module-sine sink=corvane_null frequency=440)
trap 'pactl unload-module "$sine" 2>/dev/null || true; rm -rf "$work"' EXIT
sleep 0.5

# start, end of a track from its packets (a packet without a duration runs to the next one)
span() {
  ffprobe -v error -select_streams "$2" -show_entries packet=pts_time,duration_time -of csv=p=0 "$1" | python3 -c '
import sys
p = []
for line in sys.stdin:
    t, _, d = line.strip().partition(",")
    if t in ("", "N/A"): continue
    p.append((float(t), None if d.startswith("N/A") else float(d)))
p.sort()
last = p[-1][1] if p[-1][1] is not None else (p[-1][0] - p[-2][0])
print(f"{p[0][0]:.4f} {p[-1][0] + last:.4f}")'
}
# RMS (full scale 1) of the left channel over the first 100 ms, the time line kept
opening() {
  ffmpeg -v error -i "$1" -map 0:a:0 -af aresample=async=1:first_pts=0 -t 0.1 -f s16le -ac 2 -ar 48000 - | python3 -c '
import sys, array, math
a = array.array("h", sys.stdin.buffer.read())[0::2]
print(f"{math.sqrt(sum(x * x for x in a) / max(len(a), 1)) / 32768:.3f}")'
}

for i in $(seq "$runs"); do
  line=$("$bench" sound "$seconds" "$work/ours_$i.mp4")
  read -r vs ve < <(span "$work/ours_$i.mp4" v:0)
  read -r as ae < <(span "$work/ours_$i.mp4" a:0)
  awk -v l="$line" -v vs="$vs" -v ve="$ve" -v as="$as" -v ae="$ae" -v lvl="$(opening "$work/ours_$i.mp4")" 'BEGIN {
    printf "ours   run %d: %s; sound start %+.1f ms, end %+.1f ms against the video (%.2f s); level in the first 100 ms %s (tone 0.354)\n",
      '"$i"', l, (as - vs) * 1000, (ae - ve) * 1000, ve - vs, lvl }'
  sleep 0.7
done
for i in $(seq "$runs"); do
  # The time from FFmpeg's start to its first bytes of sound on the pipe.
  first=$(python3 - "$seconds" <<'PY'
import os, subprocess, sys, time
t0 = time.monotonic()
p = subprocess.Popen(["ffmpeg", "-v", "error", "-f", "pulse", "-i", "corvane_null.monitor", "-t", "1", "-f", "s16le", "-"], stdout=subprocess.PIPE)
os.read(p.stdout.fileno(), 4096)
print(f"{(time.monotonic() - t0) * 1000:.0f}")
p.kill(); p.wait()
PY
)
  echo "ffmpeg run $i: first sound ${first} ms after start (its file starts there: the time before is not in it)"
  sleep 0.7
done
