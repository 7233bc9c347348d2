#!/usr/bin/env bash
# Sets everything up and runs every test: each fuzz target briefly, the benchmarks once, and the
# sanitizer build with all ctest tests (a private pcscd with virtual readers is started and
# stopped by ctest itself), whose summary closes the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=build/asan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNEL_SANITIZE=ON -DVARNEL_WERROR=ON -DVARNEL_BENCH=OFF \
  -DVARNEL_VPCD_PORT="${VARNEL_VPCD_PORT:-28963}" >/dev/null
cmake --build "$build"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

scripts/fuzz.sh "${VARNEL_FUZZ_SECONDS:-20}"
scripts/bench.sh --benchmark_min_time=0.2

ctest --test-dir "$build" --output-on-failure --timeout 300 -j "$(nproc)"
