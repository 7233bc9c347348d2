#!/usr/bin/env bash
# Runs the application against the simulated key on free loopback ports: the key must be listed in
# its log, and the application must end on SIGTERM with status 0.
# Usage: app-lists-key.sh VARNEL LUMORA_SIM
set -euo pipefail
varnel=$1
sim=$2

read -r report answer < <(python3 -c '
import socket
socks = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(2)]
for s in socks:
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in socks))')

exec {sim_out}< <(exec "$sim" --profile lumora --report-port "$report" --answer-port "$answer" 2>&1)
sim_pid=$!
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  kill "$sim_pid" 2>/dev/null || true
}
trap cleanup EXIT

read -r -t 10 -u "$sim_out" line || { echo "lumora-sim did not start"; exit 1; }
[[ $line == "lumora-sim ready"* ]] || { echo "lumora-sim: $line"; exit 1; }

exec {app_out}< <(VARNEL_HID_UDP="$report:$answer" QT_QPA_PLATFORM=offscreen exec "$varnel" 2>&1)
app_pid=$!
listed=
while read -r -t 30 -u "$app_out" line; do
  echo "$line"
  if [[ $line == "Key listed: Lumora, serial number "* ]]; then
    listed=yes
    break
  fi
done
[ -n "$listed" ] || { echo "the key was not listed"; exit 1; }

kill -TERM "$app_pid"
# The log ends when the application has ended.
while read -r -t 10 -u "$app_out" line; do echo "$line"; done
wait "$app_pid" && status=0 || status=$?
app_pid=
[ "$status" -eq 0 ] || { echo "the application ended with status $status"; exit 1; }
