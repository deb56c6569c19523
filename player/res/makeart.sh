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
