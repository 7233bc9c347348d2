#!/usr/bin/env bash
# Builds the benchmarks optimised and runs them; each prints its ratio against its peer.
# Extra arguments go to Google Benchmark (for example --benchmark_filter=getInfo).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=build/release
# The tests are configured too: the exchange benchmark talks to the simulated key built there.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNEL_TESTS=ON -DVARNEL_WERROR=ON >/dev/null
cmake --build "$build" --target cbor_bench hid_exchange_bench lumora-sim
"$build/bench/cbor_bench" "$@"
"$build/bench/hid_exchange_bench" "$@"
