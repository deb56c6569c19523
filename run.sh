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
exec build-release/bin/VYXPlay "$@"
