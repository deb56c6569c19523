# Outside libraries, found once for every module. Each is required: a missing
# one stops the configure step with the Debian package that brings it
# (./install.sh installs them all), instead of leaving a module and its tests
# out of the build.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

# vyx_require(<found> <what> <Debian packages>)
function(vyx_require found what packages)
  if(NOT ${found})
    message(FATAL_ERROR "${what} not found. Install the Debian package(s): ${packages} (./install.sh installs every package the build needs).")
  endif()
endfunction()

pkg_check_modules(FFMPEG IMPORTED_TARGET libavcodec libavformat libavutil libswscale libswresample)
vyx_require(FFMPEG_FOUND "FFmpeg libraries"
  "libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev")
pkg_check_modules(OPUS IMPORTED_TARGET opus)
vyx_require(OPUS_FOUND "Opus" libopus-dev)
pkg_check_modules(CAIRO IMPORTED_TARGET cairo pangocairo pango)
vyx_require(CAIRO_FOUND "cairo and pango" "libcairo2-dev libpango1.0-dev")
pkg_check_modules(ALSA IMPORTED_TARGET alsa)
vyx_require(ALSA_FOUND "ALSA" libasound2-dev)
find_package(JPEG)
vyx_require(JPEG_FOUND "libjpeg" libjpeg-dev)
if(VYX_BUILD_TESTS OR VYX_BUILD_BENCH)
  # The peer that voice-codec tests and benchmarks compare against.
  pkg_check_modules(SPANDSP IMPORTED_TARGET spandsp)
  vyx_require(SPANDSP_FOUND "spandsp" libspandsp-dev)
endif()

# Debian's core and imgproc packages ship headers and libraries but no CMake or
# pkg-config file, so they are found directly.
find_path(OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4)
find_library(OPENCV_CORE_LIB opencv_core)
find_library(OPENCV_IMGPROC_LIB opencv_imgproc)
if(OPENCV_INCLUDE_DIR AND OPENCV_CORE_LIB AND OPENCV_IMGPROC_LIB)
  set(VYX_OPENCV_FOUND TRUE)
endif()
vyx_require(VYX_OPENCV_FOUND "OpenCV core and imgproc" "libopencv-core-dev libopencv-imgproc-dev")
add_library(vyx_opencv INTERFACE)
target_include_directories(vyx_opencv SYSTEM INTERFACE ${OPENCV_INCLUDE_DIR})
target_link_libraries(vyx_opencv INTERFACE ${OPENCV_IMGPROC_LIB} ${OPENCV_CORE_LIB})
add_library(Vyx::OpenCV ALIAS vyx_opencv)

# libyuv (Debian ships no CMake or pkg-config file either): SIMD scaling and
# colour conversion for the pictures nothing else fixes the scaler of.
find_path(LIBYUV_INCLUDE_DIR libyuv.h)
find_library(LIBYUV_LIB yuv)
if(LIBYUV_INCLUDE_DIR AND LIBYUV_LIB)
  add_library(vyx_libyuv INTERFACE)
  target_include_directories(vyx_libyuv SYSTEM INTERFACE ${LIBYUV_INCLUDE_DIR})
  target_link_libraries(vyx_libyuv INTERFACE ${LIBYUV_LIB})
  add_library(Vyx::Yuv ALIAS vyx_libyuv)
endif()

if(VYX_WITH_QT)
  find_package(Qt6 COMPONENTS Core Gui Widgets WebEngineWidgets)
  if(NOT TARGET Qt6::Widgets OR NOT TARGET Qt6::WebEngineWidgets)
    message(FATAL_ERROR "Qt 6 Widgets and WebEngine not found. Install the Debian packages: qt6-base-dev qt6-webengine-dev (./install.sh installs every package the build needs), or configure with -DVYX_WITH_QT=OFF to build without the Qt parts.")
  endif()
endif()

# The programs that make test fixtures and check decoded pictures.
find_program(FFMPEG_PROGRAM ffmpeg)
find_program(FFPROBE_PROGRAM ffprobe)
if(VYX_BUILD_TESTS)
  vyx_require(FFMPEG_PROGRAM "The ffmpeg and ffprobe programs" ffmpeg)
  vyx_require(FFPROBE_PROGRAM "The ffmpeg and ffprobe programs" ffmpeg)
endif()
