#!/usr/bin/env bash
# Runs a command on an X server of its own (Xvfb, 1280x800 at 24 bits). The server chooses a free
# display number itself (-displayfd), so tests that start at the same moment never race for one
# (xvfb-run -a can hand two of them one number, and the loser's clients cannot open it).
# Usage: with-xvfb.sh COMMAND [ARGS...]
set -euo pipefail

number=$(mktemp)
server=
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -f "$number"' EXIT
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$number" >/dev/null 2>&1 &
server=$!
# The display number is written once the server accepts clients.
for _ in $(seq 300); do
  [ -s "$number" ] && break
  kill -0 "$server" 2>/dev/null || { echo "Xvfb did not start"; exit 1; }
  sleep 0.1
done
[ -s "$number" ] || { echo "Xvfb did not start"; exit 1; }
DISPLAY=":$(head -n 1 "$number")" "$@"
