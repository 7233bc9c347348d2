#!/usr/bin/env bash
# A private pcscd with two virtual (vpcd) readers for the tests.
#   test-pcscd.sh start DIR [PORT]        readers "Varnel Test PCD 00 00" on PORT and "... 00 01" on
#                                          PORT+1; without PORT (or with "auto") a free pair is chosen
#                                          and written to DIR/port
#   test-pcscd.sh stop DIR
#   test-pcscd.sh run BASE -- COMMAND...  COMMAND with a pcscd of its own in a new folder under BASE,
#                                          stopped when COMMAND ends, fails or is killed
# It runs in its own mount namespace with DIR/run bound over /run/pcscd, so a system pcscd, if any,
# is left alone; clients reach it with PCSCLITE_CSOCK_NAME=DIR/run/pcscd.comm and find the first
# reader's port in VARNEL_VPCD_PORT (run sets both, and VARNEL_TEST_READER_PREFIX).
set -euo pipefail

readonly reader_name="Varnel Test PCD"

# The kernel's tables of TCP sockets (IPv4, then IPv6).
socket_tables=(/proc/net/tcp /proc/net/tcp6)

# True when something listens on TCP port $1 on this machine. grep reads the tables itself: a
# reader at the end of a pipe that stops at the first match would make the writer die of SIGPIPE,
# and pipefail would turn the match into a miss.
listening() {
  local hex
  hex=$(printf '%04X' "$1")
  grep -Eqs "^ *[0-9]+: [0-9A-F]+:$hex [0-9A-F]+:[0-9A-F]+ 0A " "${socket_tables[@]}"
}

# True when the pcscd at $1 lists both of its readers.
readers_listed() {
  PCSCLITE_CSOCK_NAME=$1/run/pcscd.comm /usr/bin/python3 - <<'PY' 2>/dev/null
import sys
from smartcard.System import readers
sys.exit(0 if len([r for r in readers() if str(r).startswith("Varnel Test PCD")]) >= 2 else 1)
PY
}

stop() {
  local dir=$1 pidfile=$1/pcscd.pid pid
  [ -f "$pidfile" ] || return 0
  pid=$(cat "$pidfile")
  # The PID file names our pcscd; do not signal a process that is no longer it.
  if kill -0 "$pid" 2>/dev/null && grep -q pcscd "/proc/$pid/comm" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$pidfile"
}

# launch DIR PORT [LAUNCHER...]: starts pcscd on PORT and PORT+1. Answers 0 once both readers are
# listed, 2 when a port was taken (try another), 1 on any other failure.
launch() {
  local dir=$1 port=$2
  shift 2
  stop "$dir"
  rm -rf "$dir/run" "$dir/conf"
  mkdir -p "$dir/run" "$dir/conf"
  cat >"$dir/conf/vpcd" <<CONF
FRIENDLYNAME "$reader_name"
DEVICENAME   /dev/null:$port
LIBPATH      /usr/lib/pcsc/drivers/serial/libifdvpcd.so
CHANNELID    $port
CONF
  # The bind target must exist; creating the empty folder leaves any system pcscd untouched.
  mkdir -p /run/pcscd
  "$@" unshare -m sh -c "mount --bind '$dir/run' /run/pcscd && exec pcscd --foreground --config '$dir/conf'" \
    >"$dir/pcscd.log" 2>&1 </dev/null &
  echo $! >"$dir/pcscd.pid"

  # Up to a minute: a loaded machine starts processes slowly.
  local deadline=$((SECONDS + 60))
  while [ $SECONDS -lt $deadline ]; do
    if grep -q "Open Port .* Failed" "$dir/pcscd.log" 2>/dev/null; then
      stop "$dir"
      return 2
    fi
    if ! kill -0 "$(cat "$dir/pcscd.pid")" 2>/dev/null; then
      echo "pcscd exited:" >&2
      cat "$dir/pcscd.log" >&2
      return 1
    fi
    if listening "$port" && listening $((port + 1)) && readers_listed "$dir"; then
      echo "$port" >"$dir/port"
      return 0
    fi
    sleep 0.1
  done
  echo "pcscd did not list its readers in time" >&2
  cat "$dir/pcscd.log" >&2
  stop "$dir"
  return 1
}

# start DIR [PORT|auto] [LAUNCHER...]: a fixed port, or a free pair below the ephemeral range
# (32768 and up), so an outgoing connection never holds one; another run taking the same pair at
# the same moment makes pcscd fail to listen, and the next pair is tried.
start() {
  local dir=$1 port=${2:-auto}
  shift 2 || shift $#
  if [ "$port" != auto ]; then
    launch "$dir" "$port" "$@" && return 0
    echo "pcscd could not listen on port $port or $((port + 1)); choose another" >&2
    return 1
  fi
  local rc
  for _ in $(seq 30); do
    port=$((20000 + (RANDOM % 6000) * 2))
    if listening "$port" || listening $((port + 1)); then continue; fi
    rc=0
    launch "$dir" "$port" "$@" || rc=$?
    [ $rc -eq 2 ] && continue
    return $rc
  done
  echo "no free port pair for the virtual readers" >&2
  return 1
}

run() {
  local base=$1
  shift
  [ "${1:-}" = "--" ] && shift
  [ $# -gt 0 ] || { echo "run: no command" >&2; exit 2; }
  mkdir -p "$base"
  # Global, not local: the EXIT trap runs after this function has gone, on success or failure.
  run_dir=$(mktemp -d "$base/pcscd.XXXXXX")
  local dir=$run_dir
  # pcscd dies with this script even when it is killed outright (a test runner's time-out).
  child=
  trap 'stop "$run_dir"; rm -rf "$run_dir"' EXIT
  trap '[ -n "$child" ] && kill -TERM "$child" 2>/dev/null; exit 143' TERM
  trap '[ -n "$child" ] && kill -INT "$child" 2>/dev/null; exit 130' INT
  start "$dir" auto setpriv --pdeathsig KILL
  export PCSCLITE_CSOCK_NAME="$dir/run/pcscd.comm" VARNEL_VPCD_PORT
  VARNEL_VPCD_PORT=$(cat "$dir/port")
  export VARNEL_TEST_READER_PREFIX="$reader_name"
  local rc=0
  # In the background and waited for, so a signal from the test runner reaches the traps at once.
  "$@" &
  child=$!
  wait "$child" || rc=$?
  child=
  exit $rc
}

# Sourced (by its own test), it only defines the functions above.
[ "${BASH_SOURCE[0]}" = "$0" ] || return 0

case ${1:-} in
  start) start "${2:?state directory}" "${3:-auto}" ;;
  stop) stop "${2:?state directory}" ;;
  run) shift; run "${1:?base directory}" "${@:2}" ;;
  *) echo "usage: $0 start DIR [PORT|auto] | stop DIR | run BASE -- COMMAND..." >&2; exit 2 ;;
esac
