#!/usr/bin/env bash
# Runs a command with simulated keys for the application: a key on USB over loopback UDP and,
# where this machine can run a private pcscd (pcscd, the vpcd driver, a mount namespace), a card
# on a virtual reader. The command finds them through VARNEL_HID_UDP and PCSCLITE_CSOCK_NAME and
# never sees this machine's own keys or readers. With VARNEL_SIM_PKI_CARD naming the simulated PKI
# card, that card sits in the second virtual reader. Everything started here ends with the command.
#   with-simulated-keys.sh LUMORA_SIM STATE_DIR COMMAND [ARGUMENTS...]
set -euo pipefail
sim=$1
state=$2
shift 2
scripts=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$state"
state=$(cd "$state" && pwd)

# Free loopback UDP ports for the key's reports, answers and plug events.
read -r report answer events < <(python3 -c '
import socket
udp = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(3)]
for s in udp:
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in udp))')

pids=()
pcscd=
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -n "$pcscd" ]; then "$scripts/test-pcscd.sh" stop "$pcscd"; fi
  return 0
}
trap cleanup EXIT

# The key answers a touch request by itself after a moment, so the touch prompt shows briefly.
"$sim" --profile lumora --report-port "$report" --answer-port "$answer" --event-port "$events" --touch auto:800 \
  --exit-with-parent >"$state/usb-key.log" 2>&1 &
pids+=($!)
export VARNEL_HID_UDP="$report:$answer,events=$events"

if [ -x /usr/sbin/pcscd ] && [ -f /usr/lib/pcsc/drivers/serial/libifdvpcd.so ] \
  && "$scripts/test-pcscd.sh" start "$state/pcscd" auto 2>"$state/pcscd-start.log"; then
  pcscd=$state/pcscd
  reader=$(cat "$pcscd/port")
  "$sim" --front card --vpcd-port "$reader" --profile lumora-plus2 --touch auto:800 --exit-with-parent \
    >"$state/card.log" 2>&1 &
  pids+=($!)
  export PCSCLITE_CSOCK_NAME=$pcscd/run/pcscd.comm
  echo "Simulated: a key on USB and a card on the reader \"Varnel Test PCD 00 00\"."
  if [ -n "${VARNEL_SIM_PKI_CARD:-}" ]; then
    "$VARNEL_SIM_PKI_CARD" "$((reader + 1))" >"$state/pki-card.log" 2>&1 &
    pids+=($!)
    echo "Simulated: a PKI card on the reader \"Varnel Test PCD 00 01\"."
  fi
else
  export PCSCLITE_CSOCK_NAME=$state/no-pcscd.comm
  echo "Simulated: a key on USB (no private pcscd on this machine, so no card)."
fi

"$@" &
command=$!
pids+=("$command")
wait "$command"
