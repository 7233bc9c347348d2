#!/usr/bin/env bash
# Checks that every C and C++ source follows .clang-format and names each place that does not.
# Run with --fix to format the sources in place.
set -euo pipefail
cd "$(dirname "$0")/.."

sources() { git ls-files -z '*.c' '*.cpp' '*.h'; }
if [ "${1:-}" = --fix ]; then
  sources | xargs -0 -P "$(nproc)" -n 40 clang-format -i
  exit 0
fi
if ! sources | xargs -0 -P "$(nproc)" -n 40 clang-format --dry-run -Werror; then
  echo "sources are not formatted: run scripts/check-format.sh --fix" >&2
  exit 1
fi
