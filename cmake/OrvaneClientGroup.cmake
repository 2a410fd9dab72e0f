# SPDX-License-Identifier: Apache-2.0
# The client runs set-group-ID to a dedicated unprivileged group. The group
# grants nothing; what matters is that the kernel then runs every exec of the
# client in secure mode (AT_SECURE): the loader ignores LD_PRELOAD, LD_AUDIT,
# LD_LIBRARY_PATH and the like, and the process is not dumpable, so its own
# user can neither trace it nor open its memory. The helper admits a client
# that is not root only when it runs that way.
#
# Configuring and building change nothing on the machine unless asked:
# with ORVANE_SET_GROUP_ID_CLIENT (root only), configuring creates the group
# when it is missing and building gives the signed client that group and the
# set-group-ID bit. Without it the client is built plain, and the helper
# admits it only when root runs it: the end-to-end tests need it on
# (scripts/test and scripts/demo turn it on).

set(ORVANE_CLIENT_GROUP "orvane-client" CACHE STRING
    "Unprivileged group the client is installed set-group-ID to (created when missing)")
if(NOT ORVANE_CLIENT_GROUP MATCHES "^[a-z_][a-z0-9_-]*$")
  message(FATAL_ERROR "ORVANE_CLIENT_GROUP must be a plain group name, got '${ORVANE_CLIENT_GROUP}'")
endif()

# A package build leaves the group and the mode to the package's maintainer
# scripts: it changes nothing on the build machine, and its staged client is
# a plain 0755 file owned by root.
option(ORVANE_PACKAGE_BUILD
       "Build for a package: its maintainer scripts make the client group and set-group-ID mode" OFF)

option(ORVANE_SET_GROUP_ID_CLIENT
       "Create the client group when missing and build the client set-group-ID to it (root; changes the machine)"
       OFF)
set(ORVANE_CLIENT_SET_GROUP_ID OFF)
if(ORVANE_SET_GROUP_ID_CLIENT AND ORVANE_PACKAGE_BUILD)
  message(FATAL_ERROR "ORVANE_SET_GROUP_ID_CLIENT and ORVANE_PACKAGE_BUILD exclude each other: "
                      "the package's maintainer scripts give the installed client its group")
elseif(ORVANE_SET_GROUP_ID_CLIENT)
  execute_process(COMMAND id -u OUTPUT_VARIABLE _orvane_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _orvane_uid STREQUAL "0")
    message(FATAL_ERROR "ORVANE_SET_GROUP_ID_CLIENT needs root: it creates the group "
                        "${ORVANE_CLIENT_GROUP} and sets the client's group and mode")
  endif()
  execute_process(COMMAND getent group "${ORVANE_CLIENT_GROUP}"
                  RESULT_VARIABLE _orvane_group_missing OUTPUT_QUIET ERROR_QUIET)
  if(_orvane_group_missing)
    find_program(ORVANE_GROUPADD_EXECUTABLE groupadd PATHS /usr/sbin /sbin REQUIRED)
    execute_process(COMMAND "${ORVANE_GROUPADD_EXECUTABLE}" --system "${ORVANE_CLIENT_GROUP}"
                    RESULT_VARIABLE _orvane_groupadd ERROR_VARIABLE _orvane_groupadd_error)
    if(NOT _orvane_groupadd EQUAL 0)
      message(FATAL_ERROR "cannot create the group ${ORVANE_CLIENT_GROUP}: ${_orvane_groupadd_error}")
    endif()
    message(STATUS "Created the system group ${ORVANE_CLIENT_GROUP} for the set-group-ID client")
  endif()
  set(ORVANE_CLIENT_SET_GROUP_ID ON)
elseif(NOT ORVANE_PACKAGE_BUILD)
  message(STATUS
    "orvanectl is built plain: the helper admits it only when root runs it "
    "(-DORVANE_SET_GROUP_ID_CLIENT=ON, as root, for the end-to-end tests)")
endif()

# orvane_client_set_group_id(TARGET): after the target is linked and signed,
# gives it the client group and the set-group-ID bit (in that order: changing
# the group clears the bit).
function(orvane_client_set_group_id target)
  if(NOT ORVANE_CLIENT_SET_GROUP_ID)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND chgrp "${ORVANE_CLIENT_GROUP}" $<TARGET_FILE:${target}>
    COMMAND chmod 2755 $<TARGET_FILE:${target}>
    COMMENT "Making ${target} set-group-ID ${ORVANE_CLIENT_GROUP}"
    VERBATIM)
endfunction()

# orvane_install_client(TARGET): installs the client set-group-ID to the
# client group. Installing as root creates the group when it is missing; a
# staged install by another user (for a package) leaves that to the package's
# installation scripts and says so.
function(orvane_install_client target)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(ORVANE_PACKAGE_BUILD)
    return()
  endif()
  install(CODE "
    set(_file \"\$ENV{DESTDIR}${CMAKE_INSTALL_FULL_BINDIR}/$<TARGET_FILE_NAME:${target}>\")
    execute_process(COMMAND id -u OUTPUT_VARIABLE _uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT _uid STREQUAL \"0\")
      message(WARNING \"not root: \${_file} is installed without the set-group-ID bit; give it \"
                      \"group ${ORVANE_CLIENT_GROUP} and mode 2755 as root, or the helper admits only root\")
    else()
      execute_process(COMMAND getent group ${ORVANE_CLIENT_GROUP} RESULT_VARIABLE _missing OUTPUT_QUIET)
      if(_missing)
        execute_process(COMMAND groupadd --system ${ORVANE_CLIENT_GROUP} RESULT_VARIABLE _failed)
        if(_failed)
          message(FATAL_ERROR \"cannot create the group ${ORVANE_CLIENT_GROUP}\")
        endif()
      endif()
      execute_process(COMMAND chgrp ${ORVANE_CLIENT_GROUP} \"\${_file}\" RESULT_VARIABLE _chgrp)
      execute_process(COMMAND chmod 2755 \"\${_file}\" RESULT_VARIABLE _chmod)
      if(_chgrp OR _chmod)
        message(FATAL_ERROR \"cannot make \${_file} set-group-ID ${ORVANE_CLIENT_GROUP}\")
      endif()
    endif()
  ")
endfunction()
