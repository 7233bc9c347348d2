# shellcheck shell=bash disable=SC2154
# Shared by the consumer scripts (sourced after they set $tool, pkcs11-tool, and $module): a scratch
# folder and the card simulator, both removed on exit; fail(), which shows the last command's output
# ($work/out); run(), which checks a command's exit code, output and sanitizer silence; and
# start_card() and stop_card(), which put the simulated card in the first virtual reader and take
# it out.
work=$(mktemp -d)
card_pid=
# end_process PID: TERM, then KILL if it has not ended within ten seconds; never waits for ever.
end_process() {
  local pid=$1
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}
cleanup() {
  [ -n "$card_pid" ] && end_process "$card_pid"
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- last output:" >&2
  cat "$work/out" >&2
  exit 1
}

sanitizer_clean() {
  if grep -Eq 'AddressSanitizer|runtime error|LeakSanitizer' "$work/out"; then fail "$1: sanitizer report"; fi
}

# run WANT STEP COMMAND... [-- PATTERN...]: the exit code must be WANT (0 or not-0, never a signal's)
# and the output must match every pattern (a pattern starting with ! must not match).
run() {
  local want=$1 step=$2
  shift 2
  local args=() patterns=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  patterns=("$@")
  "${args[@]}" >"$work/out" 2>&1
  local rc=$?
  # A crash is never the expected failure.
  if [ $rc -gt 128 ]; then fail "$step: killed by signal $((rc - 128))"; fi
  if [ "$want" = 0 ] && [ $rc -ne 0 ]; then fail "$step: exit code $rc"; fi
  if [ "$want" != 0 ] && [ $rc -eq 0 ]; then fail "$step: succeeded but must fail"; fi
  for pattern in "${patterns[@]}"; do
    if [ "${pattern:0:1}" = "!" ]; then
      grep -Eq -- "${pattern:1}" "$work/out" && fail "$step: output has /${pattern:1}/"
    else
      grep -Eq -- "$pattern" "$work/out" || fail "$step: output lacks /$pattern/"
    fi
  done
  sanitizer_clean "$step"
  echo "ok: $step"
}

# wait_for_card [N]: waits until this script's card has come into the reader N times (1 unless
# given; its own log says so) and the module lists slot 0 with a card in it. Another card in the
# reader never counts.
wait_for_card() {
  local want=${1:-1} deadline=$((SECONDS + 60)) inserted
  while [ $SECONDS -lt $deadline ]; do
    inserted=$(grep -c '^tarn5-card: inserted' "$work/card.log" 2>/dev/null)
    if [ "${inserted:-0}" -ge "$want" ]; then
      "$tool" --module "$module" -L >"$work/out" 2>&1
      grep -q "^Slot 0 " "$work/out" && ! grep -A1 "^Slot 0" "$work/out" | grep "(empty)" >/dev/null && return 0
    fi
    sleep 0.1
  done
  fail "the simulated card did not appear"
}

# start_card [SIMULATOR-OPTION...]: the simulator ($card) on the first virtual reader, its log in
# $work/card.log.
start_card() {
  "$card" "$VARNEL_VPCD_PORT" "$@" >"$work/card.log" 2>&1 &
  card_pid=$!
  wait_for_card
}

# stop_card: the card out of the reader, and the reader seen empty.
stop_card() {
  end_process "$card_pid"
  card_pid=
  local deadline=$((SECONDS + 60))
  while [ $SECONDS -lt $deadline ]; do
    "$tool" --module "$module" -L >"$work/out" 2>&1
    grep -A1 "^Slot 0" "$work/out" | grep "(empty)" >/dev/null && return 0
    sleep 0.1
  done
  fail "the simulated card did not leave the reader"
}
