#!/usr/bin/env bash
# Copy-to-entry times of the clipboard history beside CopyQ (Debian's copyq), timed the same way:
# from the xclip copy until `copyq read 0` (or its image/png) has it. Then our own figures.
# Usage, inside the test world: scripts/test-world.sh bench/clipboard_watch_bench.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: clipboard_watch_bench.sh BUILD_DIR}
command -v copyq >/dev/null || apt-get install -y copyq >/dev/null 2>&1 || { echo "copyq could not be installed: no peer figure" >&2; exit 1; }
work=$(mktemp -d)
trap 'copyq exit >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
copyq >/dev/null 2>&1 &
for _ in $(seq 100); do copyq count >/dev/null 2>&1 && break; sleep 0.1; done
# Its clipboard monitor starts after the server answers: warm up until it records a copy.
for _ in $(seq 100); do
  printf 'warm up %s' "$RANDOM" | xclip -selection clipboard -i
  sleep 0.2
  [ "$(copyq count)" != 0 ] && break
done
[ "$(copyq count)" != 0 ] || { echo "CopyQ records nothing here" >&2; exit 1; }

ms_now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

texts=()
for i in $(seq 10); do
  text="peer text $i $(head -c 100 /dev/zero | tr '\0' x)"
  t=$(ms_now)
  printf '%s' "$text" | xclip -selection clipboard -i
  until [ "$(copyq read 0)" = "$text" ]; do sleep 0.0005; done  # bounded by the warm-up above
  texts+=($(( ($(ms_now) - t) / 1000 )))
done
images=()
for i in $(seq 5); do
  # Flat areas with detail, as a screenshot has, different every round.
  convert -size 3840x2160 pattern:checkerboard -fill "rgb($((i * 40)),80,120)" -draw "rectangle 0,0 $((i * 300)),900" "$work/p.png"
  before=$(copyq count)
  t=$(ms_now)
  xclip -selection clipboard -t image/png -i "$work/p.png"
  until [ "$(copyq count)" != "$before" ] && [ -n "$(copyq read image/png 0 | head -c 8)" ]; do
    [ $(( $(ms_now) - t )) -gt 10000000000 ] && break
    sleep 0.001
  done
  [ "$(copyq count)" != "$before" ] && images+=($(( ($(ms_now) - t) / 1000 )))
done
[ ${#images[@]} -gt 0 ] || images=(0)
[ "${images[0]}" != 0 ] || echo "CopyQ recorded no 3840x2160 image within 10 s (its image limit)"
printf 'CopyQ %s\n' "$(copyq --version 2>&1 | head -1)"
printf '%-44s median %8.2f ms\n' "text: copy to entry" "$(printf '%s\n' "${texts[@]}" | median | awk '{print $1/1000}')"
printf '%-44s median %8.2f ms\n' "image 3840x2160: copy to entry" "$(printf '%s\n' "${images[@]}" | median | awk '{print $1/1000}')"
copyq exit >/dev/null 2>&1 || true
"$build/bench/clipboard_watch_bench"
