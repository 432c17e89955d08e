#!/usr/bin/env bash
# The studio export beside ffmpeg, same run, same source: a 60 s 1080p30 screen-like recording,
# 4 cuts, 2 zooms, a x2 clip, cursor and caption, to 1080p30 H.264 at 12 Mbit/s. ffmpeg makes the
# same cuts and speed (trim, setpts, atempo, concat) and pads to the same canvas with libx264
# veryfast at 12 Mbit/s (it draws no zoom, cursor or caption).
# Goal: no slower than ffmpeg, file no larger than ffmpeg's + 5 %.
# Usage: bench/studio_export_bench.sh [build dir]
set -euo pipefail
build=${1:-build}
bin=$build/bench/studio_export_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# The first call writes the source; the timed run is the second, on a warm page cache.
"$bin" "$work/source.mp4" "$work/warm.mp4" >/dev/null
out=$("$bin" "$work/source.mp4" "$work/ours.mp4")
echo "$out"
ours_t=$(sed -nE 's/^ours .*: ([0-9.]+) s, .*/\1/p' <<<"$out")
ours_b=$(stat -c %s "$work/ours.mp4")
read -r _ cw ch vx vy vw vh < <(grep '^layout' <<<"$out")

keep=("0 10 1" "14 24 2" "28 40 1" "44 52 1" "55 60 1")
graph=""; pads=""
for i in "${!keep[@]}"; do
  read -r a b speed <<<"${keep[$i]}"
  graph+="[0:v]trim=$a:$b,setpts=(PTS-STARTPTS)/$speed[v$i];"
  tempo=""; [[ $speed != 1 ]] && tempo=",atempo=$speed"
  graph+="[0:a]atrim=$a:$b,asetpts=PTS-STARTPTS$tempo[a$i];"
  pads+="[v$i][a$i]"
done
graph+="${pads}concat=n=${#keep[@]}:v=1:a=1[v][a];[v]scale=$vw:$vh,pad=$cw:$ch:$vx:$vy:color=0x1E3A8A,fps=30[vo]"

t0=$(now)
ffmpeg -v error -y -i "$work/source.mp4" -filter_complex "$graph" -map "[vo]" -map "[a]" \
  -c:v libx264 -preset veryfast -b:v 12M -pix_fmt yuv420p -c:a aac -b:a 128k "$work/ffmpeg.mp4"
theirs_t=$(awk -v a="$t0" -v b="$(now)" 'BEGIN { print b - a }')
theirs_b=$(stat -c %s "$work/ffmpeg.mp4")
printf 'ffmpeg  trim/setpts/atempo/concat/pad: %.2f s, %d bytes\n' "$theirs_t" "$theirs_b"
echo "time ours/ffmpeg = $(ratio "$ours_t" "$theirs_t") (goal <= 1.00); size ours/ffmpeg = $(ratio "$ours_b" "$theirs_b") (goal <= 1.05)"
