#!/usr/bin/env bash
# Sets everything up, builds Varnel and starts it.
#   scripts/run.sh              the window with the keys plugged into this machine
#   scripts/run.sh --simulated  the window with a simulated key on USB (loopback UDP) and, where
#                               this machine can run a private pcscd, a simulated key card and a
#                               simulated PKI card on virtual readers; nothing on this machine's
#                               own keys and readers
# Further arguments go to the application.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

simulated=
if [ "${1:-}" = "--simulated" ]; then
  simulated=yes
  shift
fi

build=${VARNEL_RUN_BUILD:-build/app}
if [ -z "$simulated" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNEL_TESTS=OFF -DVARNEL_BENCH=OFF >/dev/null
  cmake --build "$build" --target varnel tarn5lyxpkcs11
  # The application loads the token library by name; this build's copy is the one it finds.
  export LD_LIBRARY_PATH="$PWD/$build/tarn5pkcs11${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
  exec "$build/Varnel/varnel" "$@"
fi

# The simulator lives with the tests.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNEL_TESTS=ON -DVARNEL_BENCH=OFF >/dev/null
cmake --build "$build" --target varnel lumora-sim tarn5lyxpkcs11 tarn5-card
sim=$build/tests/simulators/lumora/lumora-sim
export LD_LIBRARY_PATH="$PWD/$build/tarn5pkcs11${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export VARNEL_SIM_PKI_CARD=$PWD/$build/tests/simulators/tarn5/tarn5-card

exec scripts/with-simulated-keys.sh "$sim" "$build/simulated" "$build/Varnel/varnel" "$@"
