# SPDX-License-Identifier: Apache-2.0
# How OrvaneHelper and orvanectl link the libraries they need only now and
# then (loader/lazy_library.h). A normal x86-64 build links stand-ins for ICU
# and OpenSSL's libcrypto, which load the library at the first call, and
# links libstdc++ into the two programs: their start then relocates little
# more than the C library, and the helper idles without ICU or OpenSSL in
# memory. Sanitizer and fuzz builds, and other systems, link the libraries as
# usual.
#
#   -DORVANE_LAZY_LIBRARIES=OFF   link every library at start (any machine)

# The stand-ins are x86-64 code for ELF and glibc's loader: Linux only.
set(_orvane_lazy_possible FALSE)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(_orvane_lazy_possible TRUE)
endif()
if(_orvane_lazy_possible AND NOT ORVANE_SANITIZE)
  set(_orvane_lazy_default ON)
else()
  set(_orvane_lazy_default OFF)
endif()
option(ORVANE_LAZY_LIBRARIES "Load ICU and libcrypto at their first call (x86-64)"
       ${_orvane_lazy_default})
if(ORVANE_LAZY_LIBRARIES AND NOT _orvane_lazy_possible)
  message(FATAL_ERROR "ORVANE_LAZY_LIBRARIES: the stand-ins are x86-64 Linux code")
endif()
if(ORVANE_LAZY_LIBRARIES)
  enable_language(ASM)
endif()

# A program linked with -static-pie maps no library and runs no dynamic
# loader: its start is the kernel's exec and its own relocations. The
# sanitizers' runtimes need the dynamic loader.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT ORVANE_SANITIZE)
  set(_orvane_static_default ON)
else()
  set(_orvane_static_default OFF)
endif()
option(ORVANE_STATIC_TOOLS "Link the tool stand-ins as static position-independent programs"
       ${_orvane_static_default})
# Such a program relocates itself at every start: its relative relocations
# packed as RELR (binutils 2.38, glibc 2.36) are a fraction of the bytes to
# read and of the instructions to apply them.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" ORVANE_LINKER_PACKS_RELOCATIONS)

# orvane_lean_program(TARGET [UNSIGNED] [STATIC]): links TARGET for a cheap
# start, bound at once (its relocations read-only after start) and without
# code it never calls. UNSIGNED: a program not signed, whose debug
# information is not split off into TARGET.debug. STATIC: with
# ORVANE_STATIC_TOOLS, static and position-independent (-static-pie): for
# programs that load nothing at run time (no NSS lookup, no dlopen).
function(orvane_lean_program target)
  cmake_parse_arguments(LEAN "UNSIGNED;STATIC" "" "" ${ARGN})
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()  # the options below are the GNU linker's
  endif()
  # --as-needed: g++ links libm into every program, and a library that is
  # linked is loaded at each start, used or not (orvanectl uses none of it).
  target_link_options(${target} PRIVATE -Wl,-z,relro -Wl,-z,now -Wl,--gc-sections
                      -Wl,--as-needed)
  if(LEAN_STATIC AND ORVANE_STATIC_TOOLS)
    # Alone: g++ links a shared libc again when -static-libstdc++ follows.
    target_link_options(${target} PRIVATE -static-pie)
    if(ORVANE_LINKER_PACKS_RELOCATIONS)
      target_link_options(${target} PRIVATE -Wl,-z,pack-relative-relocs)
    endif()
  elseif(ORVANE_LAZY_LIBRARIES)
    # A shared libstdc++ is relocated at every start, and its symbol lookups
    # are much of a small C++ program's start; ICU, loaded later, brings its
    # own copy for itself.
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  # iostreams (or a library that formats with them) bring the whole C++
  # locale, every facet for char and wchar_t, into a program that carries its
  # own libstdc++: more bytes for every peer to hash and more pages for every
  # start to touch than the rest of the client. The debug file
  # split off at signing keeps the symbol table; references count too, as
  # with a shared libstdc++ nothing would be defined.
  set(symbols $<TARGET_FILE:${target}>.debug)
  if(LEAN_UNSIGNED)
    set(symbols $<TARGET_FILE:${target}>)
  endif()
  add_test(NAME ${target}.CarriesNoIostreams
    COMMAND sh -c "! nm \"$1\" | grep -E ' [TWtUw] _ZNSt(8ios_base4Init|6locale5_Impl)'"
            sh ${symbols})
  set_tests_properties(${target}.CarriesNoIostreams PROPERTIES LABELS build)
endfunction()
