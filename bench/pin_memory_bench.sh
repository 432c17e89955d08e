#!/usr/bin/env bash
# Memory of pins and of the clipboard history, as the tray program meets them: PSS of the program and
# of each of its web processes (bench/pin_memory_probe.py), in two runs started as the desktop
# starts the program ("--minimized"):
#   pins       a 4000x3000 PNG put on the clipboard by xclip, then F3 ten times
#   clipboard  10 texts and 3 1920x1080 PNGs, copied by xclip one after another, for 5 rounds
# and each once more 90 s after its last step, when the background work it started should be over.
# CORVANE_BEFORE names another build's program (the main branch's) to measure beside this one: the
# two alternate run by run, and the medians of each are printed side by side. With --no-indexing
# the runs are made with the setting "clipboardAutoOcrImages" off, which shows what the background
# text indexing of the copied pictures adds. The peers (feh showing the picture, CopyQ over the
# same clipboard run) are not installed here; their figures, measured by the tester, are quoted at
# the end. Not part of the tests.
# Run inside the test world: bash scripts/test-world.sh bench/pin_memory_bench.sh BUILD_DIR [RUNS] [--no-indexing]
set -euo pipefail
build=$(realpath "${1:?usage: pin_memory_bench.sh BUILD_DIR [RUNS] [--no-indexing]}")
runs=${2:-3}
settings='{"playShutterSound": false}'
[ "${3:-}" = "--no-indexing" ] && settings='{"playShutterSound": false, "clipboardAutoOcrImages": false}'
here=$(dirname "$(realpath "$0")")
after="$build/app/corvane"
stages="$build/bench/pin_stages_bench"
[ -x "$after" ] && [ -x "$stages" ] || { echo "build the corvane and pin_stages_bench targets first" >&2; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "run it inside the test world (scripts/test-world.sh)" >&2; exit 1; }
programs=("after=$after")
[ -n "${CORVANE_BEFORE:-}" ] && programs=("before=$(realpath "$CORVANE_BEFORE")" "${programs[@]}")

work=$(mktemp -d /tmp/corvane-pin-memory-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
# The picture pin_bench.sh pins: flat light blocks between grainy ones, as a screenshot with photos.
"$stages" --write-png "$work/big.png"

for n in $(seq "$runs"); do
  for run in pins clipboard; do
    for entry in "${programs[@]}"; do
      label=${entry%%=*}
      echo "-- $run, $label, run $n"
      python3 "$here/pin_memory_probe.py" --program "${entry#*=}" --label "$label" --run "$run" \
        --picture "$work/big.png" --settings "$settings" --json "$work/figures.jsonl"
    done
  done
done

echo
python3 "$here/pin_memory_probe.py" --summarize "$work/figures.jsonl"
cat <<'PEERS'

The peers, as the tester measured them on the same runs (not installed here):
  feh showing the 4000x3000 PNG: 48 MB
  CopyQ over the clipboard run: 37 -> 251 MB (grew 214 MB)
  Corvane then: 114 MB before the copy, 272 MB 3 s after it, 544 MB after the first pin, 611 MB after
  the second; the clipboard run 115 -> 513 MB
PEERS
