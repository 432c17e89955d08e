#!/usr/bin/env bash
# The storage sync against lighttpd's WebDAV on 127.0.0.1: 30 screen-like 1920x1080 PNGs synced
# as history images, beside `rclone copy` of the same files to the same server in the same run
# (goal: no slower); then a 512 MiB recording synced, its peak resident memory above our idle
# footprint (goal < 64 MiB), beside rclone's for the same file.
# Usage: bench/cloud_sync_bench.sh BUILD_DIR [MIB]
set -euo pipefail
build=${1:?usage: cloud_sync_bench.sh BUILD_DIR [MIB]}
mib=${2:-512}
bench="$build/bench/cloud_sync_bench"
work=$(mktemp -d /tmp/corvane-syncbench.XXXXXX)
. "$(dirname "$0")/webdav_bench_peer.sh"
mkdir -p "$work/pngs" "$work/video"
endpoint="http://127.0.0.1:$port/dav"

# Flat panels with rows of short dark strokes, shifted per file, like desktops with text windows.
python3 - "$work/pngs" <<'PY'
import struct, sys, zlib
def png(path, seed):
    w, h = 1920, 1080
    rows = []
    for y in range(h):
        row = bytearray(b'\0')
        for x in range(w):
            panel = ((x + seed * 37) // 480 + y // 270) % 2 == 0
            stroke = (y % 18) < 2 and ((x * 7 + y + seed) % 23) < 15 and x % 480 > 20
            v = 40 if stroke else (245 if panel else 226)
            row += bytes((v, v, v if panel else 250))
        rows.append(bytes(row))
    raw = zlib.compress(b''.join(rows), 6)
    chunk = lambda t, d: struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    open(path, 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) +
                           chunk(b'IDAT', raw) + chunk(b'IEND', b''))
for i in range(30): png('%s/hist_%032x.png' % (sys.argv[1], i + 1), i)
PY
head -c $((mib * 1024 * 1024)) /dev/urandom > "$work/video/rec_bench.mp4"

elapsed() {  # wall seconds of a command
  local start; start=$(date +%s.%N); "$@" > /dev/null; echo "$(date +%s.%N) - $start" | bc
}
rclone_copy() { rclone copy --config /dev/null --webdav-url "$endpoint" "$1" ":webdav:$2"; }

start=$(date +%s.%N)
"$bench" images "$work/pngs" "$endpoint" > "$work/out"
ours_wall=$(echo "$(date +%s.%N) - $start" | bc)
read -r ours_s ours_n _ < "$work/out"
peer_s=$(elapsed rclone_copy "$work/pngs" peer-images)
[ "$(ls "$work/root/dav/corvane/images" | wc -l)" = 30 ] && [ "$(ls "$work/root/dav/peer-images" | wc -l)" = 30 ]
echo "== 30 screen-like 1920x1080 PNGs ($(du -sh "$work/pngs" | cut -f1)) to WebDAV =="
printf "ours:    %.2f s the sync, %.2f s the whole process (%s uploaded)\n" "$ours_s" "$ours_wall" "$ours_n"
printf "rclone:  %.2f s the whole process   ratio ours/rclone %.2f (goal <= 1)\n" "$peer_s" "$(echo "$ours_wall / $peer_s" | bc -l)"

idle=$(rss_of "$bench" idle)
ours=$(rss_of "$bench" video "$work/video/rec_bench.mp4" "$endpoint"); read -r video_s _ < "$work/out"
cmp "$work/video/rec_bench.mp4" "$work/root/dav/corvane/videos/rec_bench.mp4"
peer=$(rss_of rclone copy --config /dev/null --webdav-url "$endpoint" "$work/video" ":webdav:peer-videos")
echo "== ${mib} MiB recording synced to WebDAV =="
echo "ours:    ${video_s} s   peak RSS ${ours} KiB (idle ${idle} KiB, above idle $(( (ours - idle) / 1024 )) MiB, goal < 64)"
echo "rclone:  peak RSS ${peer} KiB"
