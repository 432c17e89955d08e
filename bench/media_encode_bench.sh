#!/usr/bin/env bash
# The media encoders beside ffmpeg, same run, same frames:
#   H.264 at 1920x1080 and 3840x2160 (goal: >= 120 and >= 30 fps, within 10 % of ffmpeg), and
#   GIF of 300 screen-like 640x360 frames (goal: >= 2x faster than palettegen+paletteuse, no larger).
# Usage: bench/media_encode_bench.sh [build dir]
set -euo pipefail
build=${1:-build}
bin=$build/bench/media_encode_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

for size in 1920x1080:240:8000000 3840x2160:90:20000000; do
  IFS=: read -r dims frames rate <<<"$size"
  w=${dims%x*}; h=${dims#*x}
  out=$("$bin" h264 "$w" "$h" "$frames" "$rate" "$work/raw" "$work/ours.mp4")
  echo "$out"
  ours=$(sed -E 's/.*= ([0-9.]+) fps/\1/' <<<"$out")
  loops=$(( frames / 10 - 1 ))
  t0=$(now)
  ffmpeg -v error -y -stream_loop "$loops" -f rawvideo -pix_fmt bgra -s "$dims" -r 30 -i "$work/raw" \
    -c:v libx264 -preset veryfast -g 60 -b:v "$rate" -pix_fmt yuv420p "$work/ffmpeg.mp4"
  t=$(awk -v a="$t0" -v b="$(now)" 'BEGIN { print b - a }')
  theirs=$(awk -v n="$frames" -v t="$t" 'BEGIN { printf "%.1f", n / t }')
  echo "ffmpeg  h264 $dims: $frames frames = $theirs fps; ours/ffmpeg = $(ratio "$ours" "$theirs")"
done

out=$("$bin" gif 300 "$work/raw" "$work/ours.gif")
echo "$out"
ours_t=$(sed -E 's/.* in ([0-9.]+) s.*/\1/' <<<"$out")
ours_b=$(sed -E 's/.*, ([0-9]+) bytes/\1/' <<<"$out")
for dither in none default; do
  use="paletteuse"; [[ $dither == none ]] && use="paletteuse=dither=none"
  t0=$(now)
  ffmpeg -v error -y -f rawvideo -pix_fmt rgba -s 640x360 -r 10 -i "$work/raw" \
    -filter_complex "[0:v]split[a][b];[a]palettegen[p];[b][p]$use" "$work/ffmpeg-$dither.gif"
  t=$(awk -v a="$t0" -v b="$(now)" 'BEGIN { print b - a }')
  b=$(stat -c %s "$work/ffmpeg-$dither.gif")
  echo "ffmpeg  gif (dither $dither): $t s, $b bytes; speed-up $(ratio "$t" "$ours_t")x, size ours/ffmpeg $(ratio "$ours_b" "$b")"
done
