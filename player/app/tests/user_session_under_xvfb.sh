#!/usr/bin/env bash
# VYXPlay used as a person would, on an X display of its own:
#  1. full screen on and off three times (toolbar button, F2; F2 and Esc back),
#     the program still running and the 16 panes filling the screen;
#  2. the layout and zoom drop-downs show "十六分屏" and "200%" whole: the
#     text in the screenshot is the text drawn alone, pixel for pixel;
#  3. settings changed in the settings dialog are in Config.ini and survive a
#     restart (the dialog shows them again: "应用" after the restart writes
#     the same values back);
#  4. with the map panel on, synchronised replay of two channels of the demo
#     disk chosen in "同步回放": the map page's marker moves.
# The program runs from a folder of its own so that its Config.ini is ours.
# Usage: user_session_under_xvfb.sh <VYXPlay> <vyx_drawtext> <output folder>
# (the demo-disk tool is taken from beside VYXPlay)
set -euo pipefail
prog=$1
drawtext=$2
out=$3
if [ -z "${VYX_OWN_XVFB:-}" ]; then
  VYX_OWN_XVFB=1 exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi
for tool in xdotool import convert compare; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done
rm -rf "$out"
mkdir -p "$out/program"
cp "$prog" "$out/program/VYXPlay"
for f in "$(dirname "$prog")"/*.so "$(dirname "$prog")"/VYXMap; do ln -s "$f" "$out/program/"; done
config="$out/program/Config.ini"
export QTWEBENGINE_DISABLE_SANDBOX=1

pid=""
start() {
  "$out/program/VYXPlay" >>"$out/program.log" 2>&1 & pid=$!
  wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^RQPlayer$' | head -n 1)
  [ -n "$wid" ] || { echo "no VYXPlay window"; exit 1; }
  sleep 1
  geometry
}
stop() { if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; pid=""; fi; }
trap stop EXIT
alive() { kill -0 "$pid" 2>/dev/null || { echo "VYXPlay ended: $1"; exit 1; }; }
geometry() {
  wid=$(xdotool search --onlyvisible --name '^RQPlayer$' | head -n 1)
  eval "$(xdotool getwindowgeometry --shell "$wid")"
}
key() { geometry; xdotool windowfocus --sync "$wid" key "$1"; sleep 1; }
toolbar() { geometry; xdotool mousemove $((X + 4 + $1 * 29 + 14)) $((Y + 15)) click 1; sleep 1; }
count() { convert "$1" -fill black +opaque "$2" -fill white -opaque "$2" -format "%[fx:round(mean*w*h)]" info:; }

start
echo "window $WIDTH x $HEIGHT at $X,$Y"

# --- 2. drop-downs whole -------------------------------------------------------
check_entry() {  # <toolbar button> <entry index> <text> <name>
  toolbar "$1"
  geometry
  local mx=$((X + 4 + $1 * 29)) my=$((Y + 30))
  import -window root -crop 200x$((23 * ($2 + 1)))+$mx+$my +repage "$out/menu_$4.png"
  xdotool key Escape; sleep 0.5
  # The entry's row, its grey text alone.
  convert "$out/menu_$4.png" -crop 200x23+0+$((23 * $2)) +repage -fill "#323232" +opaque "#969696" \
    -trim +repage "$out/menu_$4_text.png"
  "$drawtext" "$3" "$out/alone_$4.bmp"
  convert "$out/alone_$4.bmp" -fill "#323232" +opaque "#969696" -trim +repage "$out/alone_$4_text.png"
  local a b
  a=$(identify -format "%wx%h" "$out/menu_$4_text.png")
  b=$(identify -format "%wx%h" "$out/alone_$4_text.png")
  [ "$a" = "$b" ] || { echo "\"$3\": the menu shows ${a}, the text alone is ${b}"; exit 1; }
  local diff
  diff=$(compare -metric AE "$out/menu_$4_text.png" "$out/alone_$4_text.png" null: 2>&1 || true)
  [ "$diff" = "0" ] || { echo "\"$3\": $diff pixels differ from the text alone"; exit 1; }
  echo "\"$3\" whole ($a)"
}
check_entry 2 4 "十六分屏" layout16
check_entry 3 1 "200%" zoom200
alive "after the drop-downs"

# --- 1. full screen three times --------------------------------------------------
# The 16-pane layout first (toolbar 2, fifth entry).
toolbar 2
xdotool mousemove $((X + 4 + 2 * 29 + 20)) $((Y + 30 + 4 * 23 + 11)) click 1
sleep 1
for round in 1 2 3; do
  case $round in
    1) toolbar 1 ;;       # the full-screen button
    2) key F2 ;;
    3) toolbar 1 ;;
  esac
  alive "entering full screen ($round)"
  geometry
  [ "$X" -le 0 ] && [ "$Y" -le 0 ] && [ "$WIDTH" -ge 1920 ] && [ "$HEIGHT" -ge 1080 ] ||
    { echo "round $round: not full screen ($WIDTH x $HEIGHT at $X,$Y)"; exit 1; }
  import -window root "$out/fullscreen_$round.png"
  # Pane borders in each quarter of the screen: the grid fills it.
  for q in "0+0" "960+0" "0+540" "960+540"; do
    n=$(convert "$out/fullscreen_$round.png" -crop "960x540+${q}" +repage -fill black +opaque "#384263" \
      -fill white -opaque "#384263" -format "%[fx:round(mean*w*h)]" info:)
    [ "$n" -gt 500 ] || { echo "round $round: no panes in the quarter at $q ($n border pixels)"; exit 1; }
  done
  if [ $round = 2 ]; then key Escape; else key F2; fi
  alive "leaving full screen ($round)"
  geometry
  [ "$WIDTH" -eq 900 ] && [ "$HEIGHT" -eq 700 ] || { echo "round $round: back at $WIDTH x $HEIGHT"; exit 1; }
  echo "full screen round $round: on and off"
done
import -window root "$out/after_fullscreen.png"

# --- 3. settings survive a restart ------------------------------------------------
open_settings() {
  toolbar 4
  xdotool mousemove $((X + 4 + 4 * 29 + 20)) $((Y + 30 + 3 * 23 + 11)) click 1
  sid=$(timeout 10 xdotool search --sync --onlyvisible --name '^设置$' | head -n 1)
  [ -n "$sid" ] || { echo "no settings dialog"; exit 1; }
  sleep 1
  eval "$(xdotool getwindowgeometry --shell --prefix S "$sid")"
}
click_in_settings() { xdotool mousemove $((SX + $1)) $((SY + $2)) click 1; sleep 0.7; }
setting() { sed -n "s/^$1=//p" "$config" | tr -d '\r'; }

open_settings
import -window root -crop "${SWIDTH}x${SHEIGHT}+${SX}+${SY}" +repage "$out/settings_first.png"
# "浏览" beside the snapshot folder: Qt's folder picker, in Chinese.
mkdir -p "$out/snaps"
click_in_settings $((362 + 29)) $((29 + 12))
pick=$(timeout 10 xdotool search --sync --onlyvisible --name '选择抓拍路径' | head -n 1)
[ -n "$pick" ] || { echo "no folder picker"; exit 1; }
sleep 1
import -window root "$out/folder_picker.png"
xdotool windowfocus --sync "$pick" type --delay 20 "$out/snaps"
xdotool key Return; sleep 0.7
if xdotool search --onlyvisible --name '选择抓拍路径' >/dev/null 2>&1; then xdotool key Return; sleep 0.7; fi
click_in_settings $((30 + 10)) $((120 + 11))     # "抓拍提醒"
click_in_settings $((30 + 90)) $((234 + 12))     # the video format's list
xdotool key Down Down Return; sleep 0.7           # "H265"
import -window root -crop "${SWIDTH}x${SHEIGHT}+${SX}+${SY}" +repage "$out/settings_changed.png"
click_in_settings $((270 + 37)) $((360 + 13))    # "确定"
alive "after the settings dialog"
[ "$(setting SnapPath)" = "$out/snaps" ] || { echo "SnapPath is '$(setting SnapPath)'"; exit 1; }
[ "$(setting SnapWarn)" = "1" ] && [ "$(setting VideoFormat)" = "2" ] && [ "$(setting PlayMode)" = "0" ] ||
  { echo "settings written: $(tr '\n' ' ' <"$config")"; exit 1; }
cp "$config" "$out/Config.first.ini"
echo "settings written: $(grep -v '^\[' "$config" | tr '\n' ' ')"

stop
start
open_settings
import -window root -crop "${SWIDTH}x${SHEIGHT}+${SX}+${SY}" +repage "$out/settings_after_restart.png"
click_in_settings $((355 + 37)) $((360 + 13))    # "应用": writes what the dialog shows
click_in_settings $((270 + 37)) $((360 + 13))    # "确定"
alive "after the settings dialog (restarted)"
cmp -s "$config" "$out/Config.first.ini" ||
  { echo "after the restart the dialog showed other values: $(tr '\n' ' ' <"$config")"; exit 1; }
echo "settings survive a restart"

# --- the help drop-down: the About box, and the manual without an opener --------
toolbar 5
xdotool mousemove $((X + 4 + 5 * 29 + 20)) $((Y + 30 + 11)) click 1
aid=$(timeout 10 xdotool search --sync --onlyvisible --name '^关于$' | head -n 1)
[ -n "$aid" ] || { echo "no About box"; exit 1; }
sleep 0.7
eval "$(xdotool getwindowgeometry --shell --prefix A "$aid")"
import -window root -crop "${AWIDTH}x${AHEIGHT}+${AX}+${AY}" +repage "$out/about.png"
xdotool mousemove $((AX + 210 + 37)) $((AY + 80 + 13)) click 1; sleep 0.7
alive "after the About box"
if ! command -v xdg-open >/dev/null; then
  ln -s "$(dirname "$prog")/播放器操作手册.pdf" "$out/program/"
  toolbar 5
  xdotool mousemove $((X + 4 + 5 * 29 + 20)) $((Y + 30 + 23 + 11)) click 1
  nid=$(timeout 10 xdotool search --sync --onlyvisible --name '^提醒$' | head -n 1)
  [ -n "$nid" ] || { echo "no notice when the manual cannot be opened"; exit 1; }
  sleep 0.7
  eval "$(xdotool getwindowgeometry --shell --prefix N "$nid")"
  import -window root -crop "${NWIDTH}x${NHEIGHT}+${NX}+${NY}" +repage "$out/manual_notice.png"
  echo "the manual without an opener: a notice"
fi
alive "after the help drop-down"
stop

# --- 4. the map during synchronised replay of the demo disk -----------------------
"$(dirname "$prog")/demodisk" "$out/disk" --channels 2 --minutes 2 >/dev/null
sed -i 's/^MapSize=.*/MapSize=30/' "$config"                     # the map panel: 30 % of the width
grep -q '^MapSize=30' "$config" || { echo "no MapSize in $config"; exit 1; }
export VYX_RECORDER_ROOTS="$out/disk"
start
toolbar 0
xdotool mousemove $((X + 30)) $((Y + 30 + 23 + 11)) click 1     # "同步回放"
bid=$(timeout 10 xdotool search --sync --onlyvisible --name '^指定时间播放$' | head -n 1)
[ -n "$bid" ] || { echo "no play-by-time dialog"; exit 1; }
sleep 1
eval "$(xdotool getwindowgeometry --shell --prefix B "$bid")"
xdotool mousemove $((BX + 72)) $((BY + 484)) click 1; sleep 2    # "检索": today's spans
xdotool mousemove $((BX + 413)) $((BY + 30)) click 1; sleep 0.5  # both channels
xdotool keydown ctrl mousemove $((BX + 413)) $((BY + 46)) click 1 keyup ctrl; sleep 0.5
import -window root "$out/playbytime.png"
xdotool mousemove $((BX + 182)) $((BY + 484)) click 1            # "播放"
geometry
map="$((WIDTH - WIDTH * 70 / 100))x$((HEIGHT - 130))+$((X + WIDTH * 70 / 100 + 2))+$((Y + 30))"
marker() {  # centre of the red marker in the map panel, or "none"
  convert "$1" -crop "$map" +repage -fill black +opaque "#FF0000" -fill white -opaque "#FF0000" \
    -format "%[fx:mean>0?round(mean*w*h):0]" info: | grep -qx 0 && { echo none; return; }
  convert "$1" -crop "$map" +repage -fill black +opaque "#FF0000" -fill white -opaque "#FF0000" -trim \
    -format "%X%Y+%w+%h" info:
}
first=none
for _ in $(seq 1 20); do
  sleep 1
  import -window root "$out/map_first.png"
  first=$(marker "$out/map_first.png")
  [ "$first" != none ] && break
done
[ "$first" != none ] || { echo "no marker on the map"; exit 1; }
# Moved: its centre at least 4 pixels away.
distance() {  # two "+x+y+w+h" boxes -> the larger of the centre offsets
  local a b
  IFS=+ read -r _ ax ay aw ah <<<"$1"
  IFS=+ read -r _ bx by bw bh <<<"$2"
  a=$(( (bx + bw / 2) - (ax + aw / 2) )); b=$(( (by + bh / 2) - (ay + ah / 2) ))
  a=${a#-}; b=${b#-}
  echo $(( a > b ? a : b ))
}
later=$first
for _ in $(seq 1 30); do
  sleep 1
  import -window root "$out/map_later.png"
  later=$(marker "$out/map_later.png")
  [ "$later" != none ] && [ "$(distance "$first" "$later")" -ge 4 ] && break
done
alive "during synchronised replay"
[ "$later" != none ] && [ "$(distance "$first" "$later")" -ge 4 ] || { echo "the marker stays at $first ($later)"; exit 1; }
echo "the map marker moved: $first -> $later"
stop
echo "screenshots in $out"
