#!/usr/bin/env bash
# Runs a command on the current X display (Xvfb) under a window manager (openbox), as a desktop
# user has it: the window manager, not the application, decides which window has the keyboard.
# Usage: with-window-manager.sh COMMAND [ARGS...]
set -euo pipefail

openbox --sm-disable >/dev/null 2>&1 &
manager=$!
trap 'kill "$manager" 2>/dev/null || true; wait "$manager" 2>/dev/null || true' EXIT
# The manager is up once it names itself on the root window.
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  kill -0 "$manager" 2>/dev/null || { echo "openbox did not start"; exit 1; }
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || { echo "openbox did not start"; exit 1; }
"$@"
