#!/usr/bin/env bash
# A 10 s segment to a 960-pixel, 6 fps GIF: the studio's segment GIF beside ffmpeg's two-pass
# palette (palettegen, paletteuse) with its default dither and without dither, same run, same
# source (10 s of 1920x1080 30 fps screen-like moving test pictures with sound).
# Goal: no slower than ffmpeg and no larger than ffmpeg's file without dither.
# Usage: bench/video_gif_bench.sh [build dir]
set -euo pipefail
build=${1:-build}
bin=$build/bench/video_gif_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 10 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac "$work/source.mp4"

# A warm page cache for every run: the first call is not counted.
"$bin" "$work/source.mp4" "$work/warm.gif" >/dev/null
out=$("$bin" "$work/source.mp4" "$work/ours.gif")
echo "$out"
ours_t=$(sed -nE 's/^ours .*: ([0-9.]+) s, .*/\1/p' <<<"$out")
ours_b=$(stat -c %s "$work/ours.gif")

run_ffmpeg() {  # label, paletteuse options, output
  local t0 t
  t0=$(now)
  ffmpeg -v error -y -i "$work/source.mp4" -t 10 -vf "fps=6,scale=960:-2,split[a][b];[a]palettegen[p];[b][p]paletteuse$2" "$3"
  t=$(awk -v a="$t0" -v b="$(now)" 'BEGIN { print b - a }')
  printf 'ffmpeg  %-28s %.2f s, %d bytes\n' "$1:" "$t" "$(stat -c %s "$3")" >&2
  echo "$t"
}
dither=$(run_ffmpeg "palettegen+paletteuse" "" "$work/ffmpeg.gif")
plain=$(run_ffmpeg "paletteuse=dither=none" "=dither=none" "$work/ffmpeg_plain.gif")
dither_b=$(stat -c %s "$work/ffmpeg.gif")
plain_b=$(stat -c %s "$work/ffmpeg_plain.gif")
echo "time ours/ffmpeg(dither) = $(ratio "$ours_t" "$dither"); time ours/ffmpeg(no dither) = $(ratio "$ours_t" "$plain") (goal <= 1.00)"
echo "size ours/ffmpeg(dither) = $(ratio "$ours_b" "$dither_b"); size ours/ffmpeg(no dither) = $(ratio "$ours_b" "$plain_b") (goal <= 1.00)"
