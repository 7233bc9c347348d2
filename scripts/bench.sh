#!/usr/bin/env bash
# Builds the benchmarks optimised and runs them; each prints its ratio against its peer, the
# window's its start-up, listing, memory and stall figures against their goals, and the token
# library's benchmarks their card commands per call and its signatures and random numbers against
# SoftHSMv2's (each against a private pcscd on free ports); the signature benchmark fails when a
# signature takes more card commands than it needs, the command benchmark when the first
# C_GetTokenInfo on a card or a repeated search does.
# Extra arguments go to Google Benchmark (for example --benchmark_filter=getInfo).
# BENCH_BUILD names the build folder (build/release unless set).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=${BENCH_BUILD:-build/release}
# The tests are configured too: the exchange benchmark talks to the simulated key built there.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNEL_TESTS=ON -DVARNEL_BENCH=ON -DVARNEL_WERROR=ON >/dev/null
cmake --build "$build" --target cbor_bench hid_exchange_bench lumora-sim tarn5_apdu_bench tarn5_sign_bench window_bench
"$build/bench/cbor_bench" "$@"
"$build/bench/hid_exchange_bench" "$@"
# The window against the simulated key under Xvfb: start-up, listing, memory and stalls.
tests/Views/with-xvfb.sh "$build/bench/window_bench"

# The token library's benchmarks against a private pcscd of their own on free ports.
scripts/test-pcscd.sh run "$PWD/$build/pcscd" -- "$build/bench/tarn5_apdu_bench" "$@"
scripts/test-pcscd.sh run "$PWD/$build/pcscd" -- "$build/bench/tarn5_sign_bench" "$@"
