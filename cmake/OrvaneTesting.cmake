# SPDX-License-Identifier: Apache-2.0
include(GoogleTest)

# orvane_add_test(NAME SOURCES a_test.cc ... LIBS lib ...)
# One GoogleTest executable; every test in it becomes a CTest test. Without
# BUILD_TESTING it is defined (its module may add to it) but never built.
function(orvane_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  if(NOT BUILD_TESTING)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${T_LABELS}")
endfunction()
