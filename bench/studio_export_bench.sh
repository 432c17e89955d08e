#!/usr/bin/env bash
# The studio export beside ffmpeg, same run, same source: a 60 s 1080p30 screen-like recording,
# 4 cuts, 2 zooms, a x2 clip, cursor and caption, to 1080p30 H.264 at 12 Mbit/s.
# ffmpeg runs the equivalent filter graph on the same pictures: the same cuts and speed (trim,
# setpts, atempo, concat), the zooms as crop + scale, the video scaled onto our canvas background,
# the caption overlaid in its span and a cursor overlaid on a moving path; the same encoder
# settings as ours (libx264 veryfast, 12 Mbit/s, a keyframe every 2 s, encoder threads chosen by
# the encoder, AAC 128 kbit/s).
# Runs alternate, ours then ffmpeg, so that both see the same load (other builds may share the
# machine); the figures are the medians of the runs, with the 1-minute load average beside them,
# and the median of the runs' own ratios (each pair ran under the same load), and the CPU time
# (user + system) each used, which on a busy machine decides the wall time.
# Goal: no slower than ffmpeg, file within 5 % of ffmpeg's.
# With "default" the project is the one a take opens with (one clip, no edits: the gradient canvas,
# rounded corners and shadow) and ffmpeg runs the same road: the video scaled to our video area and
# laid on our canvas picture ("overlay"), and the plainer scale + pad onto a flat colour ("pad");
# the goal is then the wall time of the overlay graph, and both CPU times are given.
# Usage: bench/studio_export_bench.sh [build dir] [runs] [edited|default]
set -euo pipefail
build=${1:-build}
runs=${2:-5}
mode=${3:-edited}
bin=$build/bench/studio_export_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
load() { cut -d' ' -f1 /proc/loadavg; }

# The first call writes the source and the pictures; the timed runs follow on a warm page cache.
out=$("$bin" "$work/source.mp4" "$work/warm.mp4" "$mode")
read -r _ cw ch vx vy vw vh < <(grep '^layout' <<<"$out")
read -r _ capx capy < <(grep '^caption' <<<"$out")

# Source seconds kept, their speed, and the zoom (scale:focus x:focus y) of each piece.
pieces=("0 2 1 -" "2 6 1 1.8:0.4:0.4" "6 10 1 -" "14 24 2 -" "28 30 1 -" "30 36 1 2.0:0.6:0.5" "36 40 1 -" "44 52 1 -" "55 60 1 -")
keep=("0 10 1" "14 24 2" "28 40 1" "44 52 1" "55 60 1")
graph=""; vpads=""; apads=""
for i in "${!pieces[@]}"; do
  read -r a b speed zoom <<<"${pieces[$i]}"
  crop=""
  if [[ $zoom != - ]]; then
    IFS=: read -r z fx fy <<<"$zoom"
    crop="crop=w=iw/$z:h=ih/$z:x='min(max($fx*iw-ow/2,0),iw-ow)':y='min(max($fy*ih-oh/2,0),ih-oh)',"
  fi
  graph+="[0:v]trim=$a:$b,setpts=(PTS-STARTPTS)/$speed,${crop}scale=$vw:$vh,setsar=1[v$i];"
  vpads+="[v$i]"
done
for i in "${!keep[@]}"; do
  read -r a b speed <<<"${keep[$i]}"
  tempo=""; [[ $speed != 1 ]] && tempo=",atempo=$speed"
  graph+="[0:a]atrim=$a:$b,asetpts=PTS-STARTPTS$tempo[a$i];"
  apads+="[a$i]"
done
graph+="${vpads}concat=n=${#pieces[@]}:v=1:a=0[vc];${apads}concat=n=${#keep[@]}:v=0:a=1[a];"
graph+="[1:v]format=yuv420p,loop=loop=-1:size=1:start=0,setpts=N/30/TB[bg];"
graph+="[bg][vc]overlay=$vx:$vy:shortest=1[c1];"
graph+="[c1][2:v]overlay=$capx:$capy:enable='between(t,1,9)'[c2];"
graph+="[c2][3:v]overlay=x='$vx+$vw*(0.3+0.2*sin(t/3))':y='$vy+$vh*(0.5+0.2*cos(t/2))',fps=30,format=yuv420p[vo]"

if [[ $mode == default ]]; then
  graph="[0:v]scale=$vw:$vh,setsar=1[v];[1:v]format=yuv420p,loop=loop=-1:size=1:start=0,setpts=N/30/TB[bg];"
  graph+="[bg][v]overlay=$vx:$vy:shortest=1,format=yuv420p[vo];[0:a]anull[a]"
  pad_graph="[0:v]scale=$vw:$vh,pad=$cw:$ch:$vx:$vy,setsar=1,format=yuv420p[vo];[0:a]anull[a]"
fi

ours_times=(); theirs_times=(); pad_times=(); ratios=(); loads=(); ours_cpu=(); theirs_cpu=(); pad_cpu=()
cpu() { awk '{ printf "%.2f", $1 + $2 }' "$work/cpu"; }
peer() {  # peer GRAPH OUTPUT: ffmpeg on the same source and pictures, timed into $peer_t and $work/cpu
  local t0; t0=$(now)
  /usr/bin/time -o "$work/cpu" -f '%U %S' ffmpeg -v error -y -i "$work/source.mp4" -i "$work/background.png" -i "$work/caption.png" -i "$work/cursor.png" \
    -filter_complex "$1" -map "[vo]" -map "[a]" \
    -c:v libx264 -preset veryfast -b:v 12M -g 60 -pix_fmt yuv420p \
    -colorspace bt709 -color_primaries bt709 -color_trc bt709 -c:a aac -b:a 128k "$2"
  peer_t=$(awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }')
}
for ((r = 1; r <= runs; r++)); do
  loads+=("$(load)")
  out=$(/usr/bin/time -o "$work/cpu" -f '%U %S' "$bin" "$work/source.mp4" "$work/ours.mp4" "$mode")
  ours_cpu+=("$(cpu)")
  ours_t=$(sed -nE 's/^ours .*: ([0-9.]+) s, .*/\1/p' <<<"$out")
  ours_times+=("$ours_t")
  loads+=("$(load)")
  peer "$graph" "$work/ffmpeg.mp4"
  theirs_cpu+=("$(cpu)")
  theirs_t=$peer_t
  theirs_times+=("$theirs_t")
  ratios+=("$(ratio "$ours_t" "$theirs_t")")
  printf 'run %d: ours %s s (CPU %s s), ffmpeg %s s (CPU %s s), ratio %s (load %s)\n' "$r" "$ours_t" "${ours_cpu[-1]}" "$theirs_t" \
    "${theirs_cpu[-1]}" "${ratios[-1]}" "${loads[-1]}"
  if [[ $mode == default ]]; then
    loads+=("$(load)")
    peer "$pad_graph" "$work/ffmpeg_pad.mp4"
    pad_cpu+=("$(cpu)")
    pad_times+=("$peer_t")
    printf 'run %d: ffmpeg scale + pad %s s (CPU %s s) (load %s)\n' "$r" "$peer_t" "${pad_cpu[-1]}" "${loads[-1]}"
  fi
done
ours_m=$(printf '%s\n' "${ours_times[@]}" | median)
theirs_m=$(printf '%s\n' "${theirs_times[@]}" | median)
load_m=$(printf '%s\n' "${loads[@]}" | median)
ratio_m=$(printf '%s\n' "${ratios[@]}" | median)
ours_b=$(stat -c %s "$work/ours.mp4")
theirs_b=$(stat -c %s "$work/ffmpeg.mp4")
ours_d=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$work/ours.mp4")
theirs_d=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$work/ffmpeg.mp4")
ours_c=$(printf '%s\n' "${ours_cpu[@]}" | median)
theirs_c=$(printf '%s\n' "${theirs_cpu[@]}" | median)
printf 'ours    studio export:       median %.2f s of %d runs, CPU %.2f s, %d bytes, %.2f s long\n' "$ours_m" "$runs" "$ours_c" "$ours_b" "$ours_d"
printf 'ffmpeg  equivalent graph:    median %.2f s of %d runs, CPU %.2f s, %d bytes, %.2f s long\n' "$theirs_m" "$runs" "$theirs_c" "$theirs_b" "$theirs_d"
if [[ $mode == default ]]; then
  pad_m=$(printf '%s\n' "${pad_times[@]}" | median)
  pad_c=$(printf '%s\n' "${pad_cpu[@]}" | median)
  printf 'ffmpeg  scale + pad:         median %.2f s of %d runs, CPU %.2f s, %d bytes\n' "$pad_m" "$runs" "$pad_c" "$(stat -c %s "$work/ffmpeg_pad.mp4")"
  echo "beside scale + pad: time $(ratio "$ours_m" "$pad_m"), CPU $(ratio "$ours_c" "$pad_c")"
fi
echo "CPU ours/ffmpeg = $(ratio "$ours_c" "$theirs_c")"
echo "load average (1 min) over the runs: median $load_m, from $(printf '%s\n' "${loads[@]}" | sort -g | head -1) to $(printf '%s\n' "${loads[@]}" | sort -g | tail -1)"
echo "time ours/ffmpeg = $(ratio "$ours_m" "$theirs_m") of the medians, $ratio_m the median of the runs' ratios (goal <= 1.00); size ours/ffmpeg = $(ratio "$ours_b" "$theirs_b") (goal 0.95..1.05)"
