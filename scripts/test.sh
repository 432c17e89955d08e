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
bash scripts/test-world.sh ctest --test-dir build --output-on-failure -j "$jobs"

bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON -DCORVANE_BUILD_BENCH=OFF
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$here/tests/sanitizers/ubsan.supp
bash scripts/test-world.sh ctest --test-dir build-asan --output-on-failure -j "$jobs" -L 'unit|integration'
