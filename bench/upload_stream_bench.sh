#!/usr/bin/env bash
# A 512 MiB recording uploaded to lighttpd's WebDAV on 127.0.0.1 the way a history item goes up
# (streamed from its file), beside `curl -T` of the same file to the same server: wall time and
# peak resident memory, ours above our idle footprint (goal < 64 MiB). Then a 1920x1080 capture
# encoded and stored the way "☁ 上传" does before the link is copied (goal <= 250 ms).
# Usage: bench/upload_stream_bench.sh BUILD_DIR [MIB]
set -euo pipefail
build=${1:?usage: upload_stream_bench.sh BUILD_DIR [MIB]}
mib=${2:-512}
bench="$build/bench/upload_stream_bench"
work=$(mktemp -d /tmp/corvane-upbench.XXXXXX)
. "$(dirname "$0")/webdav_bench_peer.sh"
mkdir -p "$work/root/dav/corvane/videos" "$work/root/dav/peer"
head -c $((mib * 1024 * 1024)) /dev/urandom > "$work/video.mp4"

idle=$(rss_of "$bench" idle)
ours=$(rss_of "$bench" "http://127.0.0.1:$port/dav" "$work/video.mp4"); ours_s=$(cat "$work/out")
cmp "$work/video.mp4" "$work/root/dav/corvane/videos/bench.mp4"
start=$(date +%s.%N)
peer=$(rss_of curl -s -f -T "$work/video.mp4" "http://127.0.0.1:$port/dav/peer/bench.mp4")
peer_s=$(echo "$(date +%s.%N) - $start" | bc)
echo "== ${mib} MiB to WebDAV =="
echo "ours:   ${ours_s} s   peak RSS ${ours} KiB (idle ${idle} KiB, above idle $(( (ours - idle) / 1024 )) MiB, goal < 64)"
printf "curl:   %.2f s   peak RSS %s KiB\n" "$peer_s" "$peer"
shot=$("$bench" shot "http://127.0.0.1:$port/dav")
echo "== 1920x1080 capture, PNG encode + WebDAV PUT, median of 10 =="
echo "ours:   ${shot} ms (goal <= 250)"
