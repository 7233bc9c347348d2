#!/usr/bin/env bash
# The module exports exactly the expected entry points: no internal or library symbol leaks out.
#   check-exports.sh MODULE EXPECTED-LIST
set -euo pipefail
module=${1:?module}
expected=${2:?expected list}
actual=$(nm -D --defined-only "$module" | awk '{print $3}' | sed 's/@.*//' | LC_ALL=C sort)
if ! diff <(LC_ALL=C sort "$expected") <(echo "$actual"); then
  echo "exports of $module differ from $expected (< missing, > unexpected)" >&2
  exit 1
fi
