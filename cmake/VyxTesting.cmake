# vyx_add_gtest(name SOURCES a.cpp b.cpp LIBS lib1 lib2 LABELS lib tsan ... [TIMEOUT s] [OFFSCREEN])
#
# OFFSCREEN runs the tests on Qt's offscreen platform (QT_QPA_PLATFORM=offscreen).
#
# Labels used by test.sh:
#   lib    library test, also run under AddressSanitizer and UBSan
#   nosan  never run under a sanitizer (signal guards, death tests)
#   tsan   threaded core, also run under ThreadSanitizer
#   x11    needs a display; run under xvfb-run
#   qt     Qt widgets on the offscreen platform; also run under AddressSanitizer and UBSan
find_package(GTest REQUIRED)
include(GoogleTest)

function(vyx_add_gtest name)
  cmake_parse_arguments(T "OFFSCREEN" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main vyx_testsupport ${T_LIBS})
  vyx_warnings(${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    TEST_LIST ${name}_TESTS)
  set(env "VYX_BUILD_DIR=${CMAKE_BINARY_DIR};VYX_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(T_OFFSCREEN)
    string(APPEND env ";QT_QPA_PLATFORM=offscreen")
  endif()
  # List-valued properties do not survive gtest_discover_tests' PROPERTIES, so
  # they are set by a script ctest reads after the discovered list.
  set(props ${CMAKE_CURRENT_BINARY_DIR}/${name}_props.cmake)
  file(WRITE ${props}
    "if(DEFINED ${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES\n"
    "    LABELS \"${T_LABELS}\" TIMEOUT ${T_TIMEOUT}\n"
    "    ENVIRONMENT \"${env}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props})
endfunction()
