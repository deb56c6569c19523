#!/usr/bin/env bash
# VYXPlay starts on an X display: the window shows the dark toolbar and the
# pane area; choosing the 16-pane layout from the toolbar shows the grid.
# Usage: starts_under_xvfb.sh <VYXPlay> <screenshot.png>
set -euo pipefail
prog=$1
out=$2
# A display of its own, so that other windows never cover the player's.
if [ -z "${VYX_OWN_XVFB:-}" ]; then
  VYX_OWN_XVFB=1 exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi
for tool in xdotool import convert; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done

"$prog" & pid=$!
cleanup() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
trap cleanup EXIT

wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^RQPlayer$' | head -n 1)
[ -n "$wid" ] || { echo "no VYXPlay window"; exit 1; }
sleep 1
eval "$(xdotool getwindowgeometry --shell "$wid")"
echo "window $WIDTH x $HEIGHT at $X,$Y"
[ "$WIDTH" -eq 900 ] && [ "$HEIGHT" -eq 700 ] || { echo "window is not 900x700"; exit 1; }

pixel() { convert "$1" -format "%[hex:u.p{$2,$3}]" info: | cut -c1-6; }
count() { convert "$1" -fill black +opaque "$2" -fill white -opaque "$2" -format "%[fx:round(mean*w*h)]" info:; }

import -window root "$out.first.png"
# The toolbar's empty right end and the gaps between its buttons are dark grey.
[ "$(pixel "$out.first.png" $((X + WIDTH - 5)) $((Y + 15)))" = "101010" ] || { echo "no toolbar"; exit 1; }
[ "$(pixel "$out.first.png" $((X + 2)) $((Y + 15)))" = "101010" ] || { echo "no toolbar margin"; exit 1; }

# Toolbar button 2 (layouts), then its fifth entry (16 panes).
xdotool mousemove $((X + 4 + 2 * 29 + 14)) $((Y + 15)) click 1
sleep 1
xdotool mousemove $((X + 4 + 2 * 29 + 20)) $((Y + 1 + 30 + 4 * 23 + 11)) click 1
sleep 1
import -window root "$out"
normal=$(count "$out" "#384263")
selected=$(count "$out" "#00FFFF")
echo "border pixels: normal $normal, selected $selected"
[ "$normal" -gt 2000 ] && [ "$selected" -gt 100 ] || { echo "no pane grid"; exit 1; }
[ "$(pixel "$out" $((X + WIDTH - 5)) $((Y + 15)))" = "101010" ] || { echo "toolbar gone"; exit 1; }
echo "screenshot: $out"
