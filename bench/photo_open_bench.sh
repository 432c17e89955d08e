#!/usr/bin/env bash
# Time from a later launch naming a 24 MP JPEG (6000x4000) to the photo editor showing it, beside
# eog measured the same way: bench/photo_open_probe.c polls the screen until the picture's colour
# shows. "cold" drops the page cache of the file before each run,
# "warm" reads it once before. Prints the medians and the ratio to warm eog. Not part of the tests.
# eog is measured only when it is installed. Installing it is left to the user on purpose: it
# brings webp-pixbuf-loader, which changes what the system imaging path decodes (a truncated WebP
# then decodes partly) and so the decoder tests; remove both after measuring.
# Run inside the test world: bash scripts/test-world.sh bench/photo_open_bench.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(realpath "${1:?usage: photo_open_bench.sh BUILD_DIR [RUNS]}")
runs=${2:-5}
here=$(dirname "$(realpath "$0")")
program="$build/app/corvane"
[ -x "$program" ] || { echo "no program at $program" >&2; exit 1; }
work=$(mktemp -d /tmp/corvane-photo-bench-XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; sleep 0.3; rm -rf "$work"; }
trap cleanup EXIT

cc -O2 -o "$work/probe" "$here/photo_open_probe.c" $(pkg-config --cflags --libs xcb)
convert -size 6000x4000 xc:'#d01010' -quality 92 "$work/big.jpg"
drop_cache() { dd if="$work/big.jpg" iflag=nocache count=0 2>/dev/null || true; python3 -c "import os,sys; fd=os.open(sys.argv[1], os.O_RDONLY); os.posix_fadvise(fd,0,0,os.POSIX_FADV_DONTNEED)" "$work/big.jpg"; }
warm_cache() { cat "$work/big.jpg" > /dev/null; }
read -r sw sh < <(xdpyinfo | awk '/dimensions:/ {split($2, a, "x"); print a[1], a[2]}')
# Watched: the first monitor, where both programs open their window.
area="0 0 $(( sw > 1920 ? 1920 : sw )) $sh"

dir="$work/corvane"
mkdir -p "$dir/home" "$dir/config/com.corvane.corvane.desktop" "$dir/data" "$dir/cache" "$dir/runtime" "$dir/bin"
chmod 700 "$dir/runtime"
echo '{"accepted": true, "version": "2.0.0", "acceptedAt": 1700000000000}' > "$dir/config/com.corvane.corvane.desktop/privacy.json"
ln "$program" "$dir/bin/corvane" 2>/dev/null || cp "$program" "$dir/bin/corvane"
run_corvane() {
  HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_CACHE_HOME="$dir/cache" XDG_RUNTIME_DIR="$dir/runtime" \
    "$dir/bin/corvane" "$@"
}
run_corvane --minimized > "$work/corvane.log" 2>&1 &
pids+=($!)
sleep 4

measure() {  # name, cache mode, command...
  local name=$1 mode=$2; shift 2
  : > "$work/$name-$mode.txt"
  for _ in $(seq "$runs"); do
    [ "$mode" = cold ] && drop_cache || warm_cache
    "$work/probe" $area 208 16 16 15000 > "$work/probe.out" &
    local probe=$!
    "$@" &
    local launched=$!
    wait "$probe" || true
    cat "$work/probe.out" >> "$work/$name-$mode.txt"
    "$name-reset" "$launched"
    sleep 1
  done
}
corvane-reset() {
  HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" xdotool search --name "照片编辑" windowclose 2>/dev/null || \
    xdotool search --name "照片编辑" windowunmap 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  sleep 1
}
eog-reset() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }
corvane() { run_corvane "$work/big.jpg" > /dev/null 2>&1; }

median() { grep -v timeout "$1" | sort -n | awk '{a[NR]=$1} END {if (NR == 0) print "n/a"; else print a[int((NR + 1) / 2)]}'; }
for mode in warm cold; do measure corvane "$mode" corvane; done
if command -v eog > /dev/null; then
  for mode in warm cold; do measure eog "$mode" eog --new-instance "$work/big.jpg"; done
fi
for name in corvane eog; do
  for mode in warm cold; do
    [ -f "$work/$name-$mode.txt" ] && echo "$name $mode median $(median "$work/$name-$mode.txt") ms ($(tr '\n' ' ' < "$work/$name-$mode.txt"))"
  done
done
if [ -f "$work/eog-warm.txt" ]; then
  awk -v c="$(median "$work/corvane-warm.txt")" -v e="$(median "$work/eog-warm.txt")" 'BEGIN { if (e > 0) printf "ratio to warm eog: %.2f\n", c / e }'
fi
