#!/usr/bin/env bash
# Draws the player's artwork (run by hand when a picture changes; the PNGs are
# kept in this folder and built into the program). Needs ImageMagick and the
# WenQuanYi font.
set -euo pipefail
cd "$(dirname "$0")"
BG='rgb(16,16,16)'

# Toolbar images, 22x22 on the toolbar background: normal (grey) and hot (white).
glyph() {  # glyph <file> <colour> <kind>
  local out=$1 c=$2 kind=$3
  local args=()
  case $kind in
    file)   args=(-fill none -stroke "$c" -strokewidth 2 -draw "path 'M 3,6 L 9,6 L 11,8 L 19,8 L 19,17 L 3,17 Z'") ;;
    full)   args=(-fill none -stroke "$c" -strokewidth 2
                  -draw "polyline 3,8 3,3 8,3" -draw "polyline 14,3 19,3 19,8"
                  -draw "polyline 19,14 19,19 14,19" -draw "polyline 8,19 3,19 3,14") ;;
    layout) args=(-fill none -stroke "$c" -strokewidth 1
                  -draw "rectangle 3,3 10,10" -draw "rectangle 12,3 19,10"
                  -draw "rectangle 3,12 10,19" -draw "rectangle 12,12 19,19") ;;
    zoom)   args=(-fill none -stroke "$c" -strokewidth 2 -draw "circle 9,9 9,3" -draw "line 13,13 19,19") ;;
    edit)   args=(-fill none -stroke "$c" -strokewidth 2 -draw "line 5,17 16,6" -draw "line 4,19 8,18"
                  -draw "line 15,4 18,7") ;;
    help)   args=(-fill none -stroke "$c" -strokewidth 2 -draw "circle 11,11 11,3"
                  -stroke none -fill "$c" -font DejaVu-Sans-Bold -pointsize 13 -gravity center -annotate +0+0 "?") ;;
  esac
  convert -size 22x22 "xc:$BG" +antialias "${args[@]}" -type TrueColor "PNG24:$out"
}
kinds=(file full layout zoom edit help)
for i in "${!kinds[@]}"; do
  glyph "$((156 + i)).png" 'rgb(150,150,150)' "${kinds[$i]}"
  glyph "$((162 + i)).png" 'rgb(255,255,255)' "${kinds[$i]}"
done

# Idle picture of the one-pane layout, 1440x750.
convert -size 1440x750 gradient:'rgb(28,34,48)-rgb(8,10,16)' \
  -fill none -stroke 'rgb(70,90,130)' -strokewidth 10 -draw "circle 720,300 720,190" \
  -stroke none -fill 'rgb(70,90,130)' -draw "polygon 690,245 690,355 780,300" \
  -font WenQuanYi-Micro-Hei -pointsize 64 -fill 'rgb(110,125,160)' -gravity north -annotate +0+460 'RQPlayer' \
  -type TrueColor PNG24:168.png

# Idle picture of the other layouts, 248x24.
convert -size 248x24 xc:black -font WenQuanYi-Micro-Hei -pointsize 16 -fill 'rgb(110,125,160)' \
  -gravity center -annotate +0+0 'RQPlayer  无视频' -type TrueColor PNG24:211.png

# Program icon, 48x48.
convert -size 48x48 xc:none -fill 'rgb(40,60,100)' -draw "roundrectangle 1,1 46,46 8,8" \
  -fill white -draw "polygon 18,13 18,35 36,24" PNG32:128.png

# Play bar buttons: 38x38 (50x50 play and pause, 22x16 sound) in four looks:
# normal (grey), pressed (dark), mouse over (white), disabled (dim).
barglyph() {  # barglyph <file> <size> <fg> <bg> <kind>
  local out=$1 size=$2 c=$3 bg=$4 kind=$5
  local args=()
  case $kind in
    play)   args=(-fill "$c" -stroke none -draw "polygon 18,12 18,38 38,25") ;;
    pause)  args=(-fill "$c" -stroke none -draw "rectangle 15,12 21,38" -draw "rectangle 29,12 35,38") ;;
    stop)   args=(-fill "$c" -stroke none -draw "rectangle 11,11 26,26") ;;
    fast)   args=(-fill "$c" -stroke none -draw "polygon 8,11 8,27 18,19" -draw "polygon 19,11 19,27 29,19") ;;
    slow)   args=(-fill "$c" -stroke none -draw "polygon 29,11 29,27 19,19" -draw "polygon 18,11 18,27 8,19") ;;
    step)   args=(-fill "$c" -stroke none -draw "polygon 11,11 11,27 23,19" -draw "rectangle 25,11 27,27") ;;
    snap)   args=(-fill none -stroke "$c" -strokewidth 2 -draw "rectangle 8,13 29,27" -draw "circle 18,20 18,16"
                  -draw "line 13,13 15,10" -draw "line 15,10 21,10" -draw "line 21,10 23,13") ;;
    wsnap)  args=(-fill none -stroke "$c" -strokewidth 2 -draw "rectangle 7,9 30,28" -draw "line 7,14 30,14"
                  -draw "rectangle 14,18 23,24") ;;
    clip)   args=(-fill none -stroke "$c" -strokewidth 2 -draw "circle 12,25 12,21" -draw "circle 25,25 25,21"
                  -draw "line 14,22 26,9" -draw "line 23,22 11,9") ;;
    syncon) args=(-fill none -stroke "$c" -strokewidth 2 -draw "rectangle 8,10 18,20" -draw "rectangle 19,17 29,27"
                  -draw "line 14,23 18,23" -draw "line 19,14 23,14") ;;
    syncoff) args=(-fill none -stroke "$c" -strokewidth 2 -draw "rectangle 8,10 18,20" -draw "rectangle 19,17 29,27"
                  -draw "line 8,29 29,8") ;;
    sound)  args=(-fill "$c" -stroke none -draw "polygon 2,5 6,5 11,1 11,15 6,11 2,11"
                  -fill none -stroke "$c" -strokewidth 1 -draw "arc 9,3 17,13 -60,60" -draw "arc 10,0 21,16 -60,60") ;;
    mute)   args=(-fill "$c" -stroke none -draw "polygon 2,5 6,5 11,1 11,15 6,11 2,11"
                  -fill none -stroke "$c" -strokewidth 1 -draw "line 14,5 20,11" -draw "line 20,5 14,11") ;;
  esac
  convert -size "$size" "xc:$bg" +antialias "${args[@]}" -type TrueColor "PNG24:$out"
}
looks=('rgb(150,150,150)|rgb(16,16,16)' 'rgb(90,90,90)|rgb(34,34,34)' 'rgb(255,255,255)|rgb(16,16,16)' 'rgb(62,62,62)|rgb(16,16,16)')
bar4() {  # bar4 <size> <kind> <normal id> <pressed id> <hover id> <disabled id>
  local size=$1 kind=$2; shift 2
  local i=0
  for id in "$@"; do
    local look=${looks[$i]}
    barglyph "$id.png" "$size" "${look%%|*}" "${look##*|}" "$kind"
    i=$((i + 1))
  done
}
bar4 38x38 clip 169 170 171 201
bar4 38x38 snap 172 173 174 202
bar4 38x38 step 175 176 177 203
bar4 38x38 fast 178 179 180 204
bar4 38x38 slow 181 182 183 205
bar4 50x50 pause 184 185 186 209
bar4 50x50 play 187 188 189 210
bar4 38x38 stop 190 191 192 206
bar4 38x38 syncon 193 194 195 207
bar4 38x38 wsnap 216 217 218 220
bar4 38x38 syncoff 224 221 223 222
barglyph 199.png 22x16 'rgb(150,150,150)' 'rgb(16,16,16)' mute
barglyph 200.png 22x16 'rgb(150,150,150)' 'rgb(16,16,16)' sound
