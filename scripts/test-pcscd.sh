#!/usr/bin/env bash
# Starts or stops a private pcscd with virtual (vpcd) readers for the tests.
#   test-pcscd.sh start DIR [PORT]   readers "Varnel Test PCD 00 00" on PORT and "... 00 01" on PORT+1
#   test-pcscd.sh stop DIR
# It runs in its own mount namespace with DIR/run bound over /run/pcscd, so a system pcscd, if any,
# is left alone; clients reach it with PCSCLITE_CSOCK_NAME=DIR/run/pcscd.comm.
set -euo pipefail

action=${1:?start or stop}
dir=${2:?state directory}
port=${3:-28963}
pidfile=$dir/pcscd.pid

stop() {
  if [ -f "$pidfile" ]; then
    local pid
    pid=$(cat "$pidfile")
    # The PID file names our pcscd; do not signal a process that is no longer it.
    if kill -0 "$pid" 2>/dev/null && grep -q pcscd "/proc/$pid/comm" 2>/dev/null; then
      kill "$pid"
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
    fi
    rm -f "$pidfile"
  fi
}

start() {
  stop
  rm -rf "$dir/run" "$dir/conf"
  mkdir -p "$dir/run" "$dir/conf"
  cat >"$dir/conf/vpcd" <<CONF
FRIENDLYNAME "Varnel Test PCD"
DEVICENAME   /dev/null:$port
LIBPATH      /usr/lib/pcsc/drivers/serial/libifdvpcd.so
CHANNELID    $port
CONF
  # The bind target must exist; creating the empty folder leaves any system pcscd untouched.
  mkdir -p /run/pcscd
  setsid unshare -m sh -c "mount --bind '$dir/run' /run/pcscd && exec pcscd --foreground --config '$dir/conf'" \
    >"$dir/pcscd.log" 2>&1 </dev/null &
  echo $! >"$pidfile"

  # Ready when both virtual readers are listed.
  for _ in $(seq 100); do
    if PCSCLITE_CSOCK_NAME=$dir/run/pcscd.comm /usr/bin/python3 - <<'PY' 2>/dev/null
import sys
from smartcard.System import readers
sys.exit(0 if len([r for r in readers() if str(r).startswith("Varnel Test PCD")]) >= 2 else 1)
PY
    then
      return 0
    fi
    if ! kill -0 "$(cat "$pidfile")" 2>/dev/null; then
      echo "pcscd exited:" >&2
      cat "$dir/pcscd.log" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "pcscd did not list its readers in time" >&2
  cat "$dir/pcscd.log" >&2
  stop
  return 1
}

case $action in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop DIR [PORT]" >&2; exit 2 ;;
esac
