#!/usr/bin/env bash
# Builds the benchmarks optimised and runs them; each prints its ratio against its peer.
# Extra arguments go to Google Benchmark (for example --benchmark_filter=getInfo).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNEL_TESTS=OFF >/dev/null
cmake --build "$build" --target cbor_bench
"$build/bench/cbor_bench" "$@"
