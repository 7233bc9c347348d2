# Shared by the consumer scripts (sourced): a scratch folder and the card simulator, both removed
# on exit, and fail(), which shows the last command's output ($work/out).
work=$(mktemp -d)
card_pid=
cleanup() {
  [ -n "$card_pid" ] && kill "$card_pid" 2>/dev/null && wait "$card_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- last output:" >&2
  cat "$work/out" >&2
  exit 1
}
