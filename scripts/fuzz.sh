#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while (default 20 s); a crash,
# leak or sanitizer report fails the run. Usage: fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

seconds=${1:-20}
build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNEL_FUZZ=ON \
  -DVARNEL_WERROR=ON >/dev/null
cmake --build "$build"

mapfile -t targets < <(find "$build/tests/fuzz" -maxdepth 1 -type f -executable -name 'fuzz_*' | sort)
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets built" >&2; exit 1; }

run_one() {
  local target=$1 seconds=$2 name corpus seeds
  name=$(basename "$target")
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  # The committed seeds (tests/fuzz/corpus) come second: new inputs are written to the first folder only.
  seeds=()
  [ -d "tests/fuzz/corpus/$name" ] && seeds=("tests/fuzz/corpus/$name")
  if "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
      -artifact_prefix="build/fuzz/$name-" "$corpus" "${seeds[@]}" >"build/fuzz/$name.log" 2>&1; then
    echo "fuzz $name: passed (${seconds}s)"
  else
    echo "fuzz $name: FAILED" >&2
    tail -40 "build/fuzz/$name.log" >&2
    return 1
  fi
}
export -f run_one
# Several targets at once: each is single-threaded.
printf '%s\n' "${targets[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one "$@"' _ {} "$seconds"
echo "fuzz: all ${#targets[@]} targets ran clean"
