#!/usr/bin/env bash
# Installs what is missing, makes a release build and starts the player.
set -euo pipefail
cd "$(dirname "$0")"
./install.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVYX_BUILD_TESTS=OFF -DVYX_BUILD_BENCH=OFF >/dev/null
cmake --build build-release -j "$(nproc)"
if [ ! -x build-release/bin/VYXPlay ]; then
  echo "run.sh: everything that exists is built (build-release/bin, build-release/plugins);"
  echo "run.sh: the player VYXPlay is not built yet, so there is nothing to start."
  exit 0
fi
# The main job: the player on a demo recorder disk (made once, found as an
# extra recorder root), with a recording of the disk opened and playing.
# Arguments given to run.sh replace that recording.
demo=$(pwd)/build-release/demodisk
if [ ! -f "$demo/INDEX00.RQM" ] && [ -x build-release/bin/demodisk ]; then
  build-release/bin/demodisk "$demo" --channels 4 --minutes 3
fi
export VYX_RECORDER_ROOTS="$demo${VYX_RECORDER_ROOTS:+:$VYX_RECORDER_ROOTS}"
if [ $# -eq 0 ]; then
  first=$(ls "$demo"/ch01_*.rqm 2>/dev/null | head -n 1 || true)
  if [ -n "$first" ]; then set -- "$first"; fi
fi
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build-release/bin/VYXPlay "$@"
fi
# No display: run the player a few seconds on a virtual one and keep a picture.
shot=$(pwd)/build-release/vyxplay-screenshot.png
xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
  "$1" "${@:3}" & pid=$!
  sleep 6
  import -window root "$2"
  kill "$pid"; wait "$pid" 2>/dev/null || true' run "$(pwd)/build-release/bin/VYXPlay" "$shot" "$@"
echo "run.sh: no display here; VYXPlay ran for a few seconds under Xvfb${1:+, playing $1}."
echo "run.sh: screenshot saved to $shot"
