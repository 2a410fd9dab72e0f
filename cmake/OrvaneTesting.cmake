# SPDX-License-Identifier: Apache-2.0
include(GoogleTest)

# orvane_add_test(NAME SOURCES a_test.cc ... LIBS lib ... [LABELS label ...]
#                 [NEEDS_ROOT pattern ...])
# One GoogleTest executable; every test in it becomes a CTest test. Without
# BUILD_TESTING it is defined (its module may add to it) but never built.
#
# The tests that need root or namespaces of their own are named in
# NEEDS_ROOT, as GoogleTest filter patterns ("Suite.Name", "Suite.*", "*"):
# they get the label `root`, every other test the label `unit`, which an
# ordinary user can run (`ctest -L unit`, CONTRIBUTING.md). A test that needs
# root and is not named fails in that run, which is how it is found.
function(orvane_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;NEEDS_ROOT" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  if(NOT BUILD_TESTING)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  # The discovery writes a test's properties as a flat list, where a second
  # label would be read as a property name; the labels are set instead by a
  # script that CTest reads after the discovered tests (TEST_INCLUDE_FILES
  # are read in the order they are added).
  set(label_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  set(script "")
  if(NOT T_NEEDS_ROOT)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_LIST ${name}_unit)
  else()
    list(JOIN T_NEEDS_ROOT ":" root_filter)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_FILTER "${root_filter}"
                         TEST_LIST ${name}_root)
    if(NOT root_filter STREQUAL "*")
      gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_FILTER "-${root_filter}"
                           TEST_LIST ${name}_unit)
    endif()
  endif()
  foreach(kind IN ITEMS unit root)
    string(APPEND script "if(${name}_${kind})\n"
           "  set_tests_properties(\${${name}_${kind}} PROPERTIES LABELS \"${T_LABELS};${kind}\")\n"
           "endif()\n")
  endforeach()
  file(WRITE "${label_script}" "${script}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_script}")
endfunction()
