# SPDX-License-Identifier: Apache-2.0
# clang's lock analysis (base/thread_annotations.h) in every build, not only
# in the clang ones. A clang build checks as it compiles (the top-level
# CMakeLists.txt turns -Wthread-safety on there). A build with another
# compiler, the everyday g++ one, checks each source that takes or declares
# a lock once more with clang, syntax only, when a clang++ is installed: a
# broken lock rule then fails the build it was made in, not the sanitizer
# run that comes later.

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(_orvane_thread_safety_default OFF)  # the compiler itself checks
else()
  find_program(ORVANE_THREAD_SAFETY_CLANGXX NAMES clang++-14 clang++
               DOC "clang++ that checks the lock annotations of a build with another compiler")
  if(ORVANE_THREAD_SAFETY_CLANGXX)
    set(_orvane_thread_safety_default ON)
  else()
    set(_orvane_thread_safety_default OFF)
  endif()
endif()
option(ORVANE_THREAD_SAFETY_CHECK
       "Check the lock annotations with clang++ (syntax only) in a build with another compiler"
       ${_orvane_thread_safety_default})
if(ORVANE_THREAD_SAFETY_CHECK AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang"
   AND NOT ORVANE_THREAD_SAFETY_CLANGXX)
  message(FATAL_ERROR "ORVANE_THREAD_SAFETY_CHECK needs clang++ (apt-get install clang-14)")
endif()

# Sources that name a lock or an annotation; the others have nothing to check.
set(_orvane_lock_words "Mutex|CondVar|FairLock|GUARDED_BY|REQUIRES|EXCLUDES|ACQUIRE|RELEASE")

# orvane_check_thread_safety(TARGET): one syntax-only clang run per source of
# TARGET that names a lock, with TARGET's include directories and
# definitions, redone when the source or a header it includes changes.
function(orvane_check_thread_safety target)
  if(NOT ORVANE_THREAD_SAFETY_CHECK OR CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(includes "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
  set(definitions "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
  set(stamps)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cc$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" OUTPUT_VARIABLE path)
    file(STRINGS "${path}" lock_lines REGEX "${_orvane_lock_words}" LIMIT_COUNT 1)
    if(NOT lock_lines)
      continue()
    endif()
    cmake_path(GET path FILENAME name)
    set(stamp "${binary_dir}/thread-safety/${target}/${name}.checked")
    add_custom_command(
      OUTPUT "${stamp}"
      COMMAND "${ORVANE_THREAD_SAFETY_CLANGXX}" -std=c++20 -fsyntax-only
              -Wthread-safety -Werror=thread-safety
              "$<$<BOOL:${includes}>:-I$<JOIN:${includes},;-I>>"
              "$<$<BOOL:${definitions}>:-D$<JOIN:${definitions},;-D>>"
              -MD -MF "${stamp}.d" -MT "${stamp}" "${path}"
      COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
      DEPENDS "${path}"
      DEPFILE "${stamp}.d"
      COMMENT "Checking the locks of ${name} with clang"
      COMMAND_EXPAND_LISTS VERBATIM)
    list(APPEND stamps "${stamp}")
  endforeach()
  if(stamps)
    add_custom_target(${target}_thread_safety ALL DEPENDS ${stamps})
    # Generated headers the sources include exist once the target's own
    # dependencies are built.
    add_dependencies(${target}_thread_safety ${target})
  endif()
endfunction()

# Every C++ target the build makes by default under DIRECTORY and its
# subdirectories.
function(orvane_check_thread_safety_under directory)
  get_property(excluded DIRECTORY "${directory}" PROPERTY EXCLUDE_FROM_ALL)
  if(excluded)
    return()
  endif()
  get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$"
       AND NOT excluded)
      orvane_check_thread_safety(${target})
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    orvane_check_thread_safety_under("${subdirectory}")
  endforeach()
endfunction()
