#!/usr/bin/env bash
# Sets up a new machine, builds, and runs every test:
#   1. all tests (unit, integration, e2e) of the normal build, inside the test world
#   2. the unit and integration tests again in an ASan+UBSan build
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/install-deps.sh
jobs=$(nproc)

if [ -f ui/package.json ]; then (cd ui && npm test --silent); fi

bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The sanitizer build compiles beside the world's tests, which mostly wait on the desktop, at the
# lowest priority and on half the cores so that it never starves them; what is left once they end
# goes on at the normal priority (where this user may raise it). The page bundle is built.
asan_log=$(mktemp)
setsid -w bash -c 'cmake -S "$1" -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON -DCORVANE_BUILD_BENCH=OFF >/dev/null &&
  nice -n 19 cmake --build build-asan --parallel "$2"' asan-build "$here" "$(( (jobs + 1) / 2 ))" >"$asan_log" 2>&1 &
asan_build=$!
trap 'kill -- -"$asan_build" 2>/dev/null || true' EXIT

world_rc=0
bash scripts/test-world.sh ctest --test-dir build --output-on-failure -j "$jobs" || world_rc=$?
renice -n 0 -g "$asan_build" >/dev/null 2>&1 || true
if ! wait "$asan_build"; then
  tail -n 60 "$asan_log" >&2
  echo "test.sh: the sanitizer build failed" >&2
  exit 1
fi
[ "$world_rc" = 0 ] || exit "$world_rc"

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$here/tests/sanitizers/ubsan.supp
bash scripts/test-world.sh ctest --test-dir build-asan --output-on-failure -j "$jobs" -L 'unit|integration'
