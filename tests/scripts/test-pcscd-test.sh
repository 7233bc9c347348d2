#!/usr/bin/env bash
# Checks scripts/test-pcscd.sh itself: a listening port is seen wherever the kernel lists it, a real
# private pcscd starts and leaves nothing behind, and a failed start fails cleanly.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
script=$here/../../scripts/test-pcscd.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}

# A socket-table line: listening (0A) or established (01) on the given port.
table_line() {
  printf '%4d: 00000000:%04X 00000000:0000 %s 00000000:00000000 00:00000000 00000000     0        0 1 1 0000000000000000 100 0 0 10 0\n' \
    "$3" "$1" "$2"
}

# The port is listed in the first table only, and the second is long enough that anything piping
# both into a reader that stops at the first match always loses the race with pipefail on.
(
  table_line 21000 0A 0
  table_line 21002 01 1
) >"$work/tcp"
for i in $(seq 2 60000); do table_line $((30000 + i % 1000)) 0A "$i"; done >"$work/tcp6"
table_line 21004 0A 0 >"$work/tcp6-only"

listening_cases() (
  # shellcheck source=../../scripts/test-pcscd.sh
  source "$script"
  socket_tables=("$work/tcp" "$work/tcp6")
  for _ in $(seq 50); do listening 21000 || { echo "missed port 21000 in the first table"; return 1; }; done
  ! listening 21002 || { echo "an established connection counted as listening"; return 1; }
  ! listening 21001 || { echo "a port listed nowhere counted as listening"; return 1; }
  socket_tables=("$work/tcp" "$work/tcp6-only")
  listening 21004 || { echo "missed port 21004 in the second table"; return 1; }
  socket_tables=("$work/absent" "$work/tcp")
  listening 21000 || { echo "a missing table hid the other"; return 1; }
)
check "a listening port is found in either table, whatever follows it" listening_cases

# The real pcscd: its virtual readers listen on 0.0.0.0, so the kernel lists them in the IPv4
# table alone.
real_start() {
  local base=$work/real
  "$script" run "$base" -- sh -c '[ -S "$PCSCLITE_CSOCK_NAME" ] && [ -n "$VARNEL_VPCD_PORT" ]' || return 1
  [ -z "$(ls -A "$base")" ] || { echo "left behind: $(ls -A "$base")"; return 1; }
}
check "a private pcscd starts, runs the command and leaves no folder" real_start

# A pcscd that cannot start: the run fails, says why, and leaves no folder and no shell error.
failed_start() {
  local base=$work/failed bin=$work/bin rc=0
  mkdir -p "$bin"
  printf '#!/bin/sh\necho "refusing to start" >&2\nexit 1\n' >"$bin/pcscd"
  chmod +x "$bin/pcscd"
  PATH="$bin:$PATH" "$script" run "$base" -- true 2>"$work/failed.err" || rc=$?
  [ $rc -ne 0 ] || { echo "a failed start answered success"; return 1; }
  grep -q "refusing to start" "$work/failed.err" || { echo "the reason was not shown"; return 1; }
  ! grep -Eq "unbound variable|command not found|syntax error" "$work/failed.err" \
    || { echo "shell error:"; cat "$work/failed.err"; return 1; }
  [ -z "$(ls -A "$base")" ] || { echo "left behind: $(ls -A "$base")"; return 1; }
}
check "a failed start fails with its reason and leaves no folder" failed_start

[ $failures -eq 0 ] || echo "$failures of 3 checks failed"
[ $failures -eq 0 ]
