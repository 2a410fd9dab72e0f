# SPDX-License-Identifier: Apache-2.0
# Sanitizer and fuzzing builds. Each lives in a build directory of its own
# (scripts/test uses build-asan, build-tsan and build-fuzz).
#
#   -DORVANE_SANITIZE=address,undefined   the whole suite under ASan and UBSan
#   -DORVANE_SANITIZE=thread              under ThreadSanitizer
#   -DORVANE_FUZZ=ON                      the libFuzzer targets of fuzz/ (clang),
#                                         with every library instrumented
# A sanitizer finding stops the program with a failure: nothing recovers.

set(ORVANE_SANITIZE "" CACHE STRING "Sanitizers for the whole build, e.g. address,undefined or thread")
option(ORVANE_FUZZ "Build the libFuzzer targets of fuzz/ (needs clang)" OFF)

if(ORVANE_FUZZ AND NOT ORVANE_SANITIZE)
  set(ORVANE_SANITIZE "address,undefined")
endif()

if(ORVANE_SANITIZE)
  add_compile_options(-fsanitize=${ORVANE_SANITIZE} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${ORVANE_SANITIZE})
endif()

if(ORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ORVANE_FUZZ needs clang (libFuzzer): -DCMAKE_CXX_COMPILER=clang++-14")
  endif()
  # Coverage for every library; only the fuzz targets link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
