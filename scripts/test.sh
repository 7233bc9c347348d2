#!/usr/bin/env bash
# Sets everything up and runs every test: each fuzz target briefly, the benchmarks once, and the
# sanitizer build with all ctest tests (each card test with a private pcscd and virtual readers of
# its own), whose summary closes the run. Whatever fails or is interrupted, no process the run
# started outlives it.
set -euo pipefail
cd "$(dirname "$0")/.."

# Every process of this run inherits the mark, even one that left its parent's session, so the
# run can end them all however it ends.
export VARNEL_TEST_RUN="$$.$(date +%s%N)"
end_run_processes() {
  local pid
  for pid in /proc/[0-9]*; do
    pid=${pid#/proc/}
    [ "$pid" = $$ ] && continue
    # The environment's entries end in NUL; grep reads the file itself, so no pipe can cut it short.
    if grep -qxzs "VARNEL_TEST_RUN=$VARNEL_TEST_RUN" "/proc/$pid/environ"; then
      kill -9 "$pid" 2>/dev/null || true
    fi
  done
}
trap end_run_processes EXIT

scripts/install-deps.sh
scripts/check-format.sh

build=build/asan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNEL_SANITIZE=ON -DVARNEL_WERROR=ON -DVARNEL_BENCH=OFF \
  >/dev/null
cmake --build "$build"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

scripts/fuzz.sh "${VARNEL_FUZZ_SECONDS:-20}"
scripts/bench.sh --benchmark_min_time=0.2

# Most tests wait on a simulated key or card far more than they compute, so even a small machine
# runs several at once.
jobs=$(nproc)
[ "$jobs" -ge 6 ] || jobs=6
ctest --test-dir "$build" --output-on-failure --timeout 300 -j "$jobs"
