# Outside libraries, found once for every module.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

pkg_check_modules(FFMPEG IMPORTED_TARGET libavcodec libavformat libavutil libswscale libswresample)
pkg_check_modules(OPUS IMPORTED_TARGET opus)
pkg_check_modules(CAIRO IMPORTED_TARGET cairo pangocairo pango)
pkg_check_modules(ALSA IMPORTED_TARGET alsa)
pkg_check_modules(SPANDSP IMPORTED_TARGET spandsp)
find_package(JPEG)

# Debian's core and imgproc packages ship headers and libraries but no CMake or
# pkg-config file, so they are found directly.
find_path(OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4)
find_library(OPENCV_CORE_LIB opencv_core)
find_library(OPENCV_IMGPROC_LIB opencv_imgproc)
if(OPENCV_INCLUDE_DIR AND OPENCV_CORE_LIB AND OPENCV_IMGPROC_LIB)
  add_library(vyx_opencv INTERFACE)
  target_include_directories(vyx_opencv SYSTEM INTERFACE ${OPENCV_INCLUDE_DIR})
  target_link_libraries(vyx_opencv INTERFACE ${OPENCV_IMGPROC_LIB} ${OPENCV_CORE_LIB})
  add_library(Vyx::OpenCV ALIAS vyx_opencv)
endif()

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
  find_package(Qt6 COMPONENTS Core Gui Widgets OPTIONAL_COMPONENTS WebEngineWidgets)
endif()

find_program(FFMPEG_PROGRAM ffmpeg)
find_program(FFPROBE_PROGRAM ffprobe)
