#!/usr/bin/env bash
# The application under Xvfb with the simulated keys: once the simulated USB key is listed, the
# window is photographed as the X server shows it, and the picture must be the window's size
# and not blank. The pictures stay in OUT_DIR for a look.
# Usage: app-screenshot.sh VARNEL LUMORA_SIM OUT_DIR
set -euo pipefail
varnel=$1
sim=$2
out=$3
here=$(cd "$(dirname "$0")" && pwd)
scripts=$here/../../scripts

if [ -z "${VARNEL_IN_XVFB:-}" ]; then
  export VARNEL_IN_XVFB=1
  exec "$here/with-xvfb.sh" "$0" "$@"
fi
unset QT_QPA_PLATFORM
mkdir -p "$out"
log=$out/app.log
: >"$log"

"$scripts/with-simulated-keys.sh" "$sim" "$out/state" "$varnel" >"$log" 2>&1 &
wrapper=$!
trap 'kill "$wrapper" 2>/dev/null || true; wait "$wrapper" 2>/dev/null || true' EXIT

listed=
for _ in $(seq 300); do
  if grep -q "^Key listed: Lumora, " "$log"; then listed=yes; break; fi
  kill -0 "$wrapper" 2>/dev/null || break
  sleep 0.1
done
[ -n "$listed" ] || { echo "the simulated key was not listed"; cat "$log"; exit 1; }
# A card, when the machine runs one, is identified a moment later.
if grep -q "and a card" "$log"; then
  for _ in $(seq 100); do grep -q "^Key listed: .*Lumora+ II\|^Key listed: Lumora+" "$log" && break; sleep 0.1; done
fi
sleep 1 # the list's repaint

window=$(xdotool search --sync --onlyvisible --name '^Varnel$')
window=${window%%$'\n'*}
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH" -eq 1180 ] && [ "$HEIGHT" -eq 640 ] || { echo "window is ${WIDTH}x$HEIGHT, not 1180x640"; exit 1; }

picture=$out/home-simulated.png
import -window "$window" "$picture"
size=$(identify -format '%wx%h' "$picture")
[ "$size" = "1180x640" ] || { echo "the picture is $size"; exit 1; }
colours=$(identify -format '%k' "$picture")
spread=$(convert "$picture" -colorspace Gray -format '%[fx:standard_deviation]' info:)
echo "$picture: $size, $colours colours, grey spread $spread"
[ "$colours" -gt 50 ] && python3 -c "import sys; sys.exit(0 if float('$spread') > 0.02 else 1)" \
  || { echo "the picture is blank"; exit 1; }
cat "$log"
