#!/usr/bin/env bash
# Runs a command on the current X display (Xvfb) under a window manager (openbox), as a desktop
# user has it: the window manager, not the application, decides which window has the keyboard.
# Usage: with-window-manager.sh COMMAND [ARGS...]
set -euo pipefail

log=$(mktemp)
manager=
trap 'kill "$manager" 2>/dev/null || true; wait "$manager" 2>/dev/null || true; rm -f "$log"' EXIT

# The manager is up once it names itself on the root window. On a loaded machine it can end
# while the display is still settling: it is started again, and its own words are shown if it
# never comes up.
managing() {
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep 'window id' >/dev/null && return 0
    kill -0 "$manager" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
for attempt in 1 2 3; do
  openbox --sm-disable >>"$log" 2>&1 &
  manager=$!
  managing && break
  kill "$manager" 2>/dev/null || true
  wait "$manager" 2>/dev/null || true
  if [ "$attempt" = 3 ]; then
    echo "openbox did not start:"
    cat "$log"
    exit 1
  fi
done
"$@"
