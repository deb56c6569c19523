# VYX_FUZZ=ON builds the libFuzzer programs of fuzz/ (clang only). Every
# target of such a build carries libFuzzer's coverage hooks and AddressSanitizer
# with UBSan, so that the parsers the programs call are instrumented too; a
# UBSan finding stops the program like a crash.
option(VYX_FUZZ "Build the libFuzzer programs of fuzz/ (needs clang)" OFF)
if(VYX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VYX_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  message(STATUS "Fuzzing build: libFuzzer coverage, address and undefined sanitizers")
endif()
