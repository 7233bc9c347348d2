#!/usr/bin/env bash
# Sets everything up, builds Varnel and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=build/app
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNEL_TESTS=OFF >/dev/null
cmake --build "$build"
if [ -x "$build/Varnel/varnel" ]; then
  exec "$build/Varnel/varnel" "$@"
fi
echo "Built everything in $build. The application window does not exist yet; the libraries,"
echo "the PKCS #11 module ($build/tarn5pkcs11/libtarn5lyxpkcs11.so) and the benchmarks are built."
