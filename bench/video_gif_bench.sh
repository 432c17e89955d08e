#!/usr/bin/env bash
# GIF colours, size and time: 10 s of a UI-like moving pattern (640x480, 10 fps: a page, a sidebar,
# black and grey body text on white cards, an accent button, a scrolling 256-step gradient, a still
# grey ramp and a moving colour block; bench-made, raw RGB) through our encoder as the GIF recorder
# calls it after stop, beside ffmpeg's two-pass palette (palettegen+paletteuse, with its default
# dither and without), alternating in one run. PSNR is ffmpeg's psnr filter of each GIF against the
# source frames. Medians of RUNS runs (default 5), with the load average.
# Goal: PSNR within 2 dB of ffmpeg's palettegen+paletteuse, size no larger, time at most half.
# Usage: bench/video_gif_bench.sh [build dir]
set -euo pipefail
build=${1:-build}
bin=$build/bench/video_gif_bench
runs=${RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f\n", b - a }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
raw=(-f rawvideo -pix_fmt rgb24 -s 640x480 -r 10 -i "$work/source.rgb")
psnr() {  # gif → average PSNR (dB) over all frames and channels
  ffmpeg -nostats -i "$1" "${raw[@]}" -lavfi '[0:v]format=rgb24[a];[1:v]format=rgb24[b];[a][b]psnr' -f null - 2>&1 |
    sed -nE 's/.*PSNR r:.* average:([0-9.inf]+).*/\1/p' | tail -1
}

"$bin" pattern "$work/source.rgb"
"$bin" encode "$work/source.rgb" "$work/warm.gif" >/dev/null  # a warm page cache; not counted

roads=(ours ours_ordered ours_diffusion ffmpeg ffmpeg_plain)
for ((i = 0; i < runs; i++)); do
  for road in "${roads[@]}"; do
    t0=$(now)
    case $road in
      ours) "$bin" encode "$work/source.rgb" "$work/$road.gif" none >>"$work/encode.times" ;;
      ours_ordered) "$bin" encode "$work/source.rgb" "$work/$road.gif" ordered >/dev/null ;;
      ours_diffusion) "$bin" encode "$work/source.rgb" "$work/$road.gif" diffusion >/dev/null ;;
      ffmpeg) ffmpeg -v error -y "${raw[@]}" -vf 'split[a][b];[a]palettegen[p];[b][p]paletteuse' "$work/$road.gif" ;;
      ffmpeg_plain) ffmpeg -v error -y "${raw[@]}" -vf 'split[a][b];[a]palettegen[p];[b][p]paletteuse=dither=none' "$work/$road.gif" ;;
    esac
    elapsed "$t0" >>"$work/$road.times"
  done
done

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); $runs runs, medians"
declare -A t b p
for road in "${roads[@]}"; do
  t[$road]=$(median <"$work/$road.times")
  b[$road]=$(stat -c %s "$work/$road.gif")
  p[$road]=$(psnr "$work/$road.gif")
  printf '%-15s %6.3f s  %9d bytes  PSNR %s dB\n' "$road" "${t[$road]}" "${b[$road]}" "${p[$road]}"
done
echo "ours, encode_gif alone (the program's time after stop; the rows above are whole processes, ours with the bench's start-up and raw read): $(median <"$work/encode.times") s, $(ratio "$(median <"$work/encode.times")" "${t[ffmpeg]}") of ffmpeg's"
for road in ours ours_ordered ours_diffusion; do
  echo "$road vs ffmpeg palettegen+paletteuse: PSNR $(awk -v a="${p[$road]}" -v b="${p[ffmpeg]}" 'BEGIN { printf "%+.2f", a - b }') dB (goal >= -2)," \
    "size $(ratio "${b[$road]}" "${b[ffmpeg]}") (goal <= 1.00), time $(ratio "${t[$road]}" "${t[ffmpeg]}") (goal <= 0.50)"
done
