#!/usr/bin/env bash
# Installs every Debian package the suite needs to build, run and test.
# Idempotent and quick when everything is present; works as root or through sudo.
set -euo pipefail

PACKAGES=(
  # toolchain and test frameworks
  build-essential g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries the suite links
  qt6-base-dev qt6-webengine-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libopus-dev libopencv-core-dev libopencv-imgproc-dev libyuv-dev
  libasound2-dev libcairo2-dev libpango1.0-dev libjpeg-dev
  fonts-wqy-microhei fontconfig
  # fuzzing: clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
  # peers and tools used by tests, fixtures and run.sh
  ffmpeg libspandsp-dev sox xvfb xauth python3 imagemagick
  alsa-utils procps
  xdotool
  # a slow or failing disk for benchmarks and trials by hand (testing/slowfs)
  fuse3 libfuse3-dev
  # a real RTSP camera for the camera client's tests: GStreamer's RTSP server
  # through its Python bindings, with the MPEG-4 encoder and RTP payloader
  gir1.2-gst-rtsp-server-1.0 gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav python3-gi
  # and VLC's RTSP server, which describes its streams otherwise (vlc-bin
  # alone has no modules: it serves nothing)
  vlc-bin vlc-plugin-base
  # Qt's own dialogs (file and folder pickers) in the program's language
  qt6-translations-l10n
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "install.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
