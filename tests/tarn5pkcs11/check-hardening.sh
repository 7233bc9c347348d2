#!/usr/bin/env bash
# The module is built hardened: relocations bound at load time and then read-only, a stack that is
# not executable, and stack canaries (so it imports the canary's failure handler).
#   check-hardening.sh MODULE
set -euo pipefail
module=${1:?module}
fail() {
  echo "$module: $1" >&2
  exit 1
}
dynamic=$(readelf -dW "$module")
grep -Eq '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" || fail "not linked with -z now"
segments=$(readelf -lW "$module")
grep -q 'GNU_RELRO' <<<"$segments" || fail "no read-only relocation segment (-z relro)"
grep -Eq 'GNU_STACK.* RW ' <<<"$segments" || fail "executable stack (-z noexecstack)"
symbols=$(readelf --dyn-syms -W "$module")
grep -Eq ' UND +__stack_chk_fail(@|$)' <<<"$symbols" || fail "no stack protector"
echo "$module: hardened"
