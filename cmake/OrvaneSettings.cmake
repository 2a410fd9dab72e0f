# SPDX-License-Identifier: Apache-2.0
# Build settings that the helper compiles in. Nothing is read at run time.

set(ORVANE_APPLICATION_IDENTIFIER "com.orvane.Orvane" CACHE STRING
    "Bundle identifier of the client application (reverse DNS)")
set(ORVANE_TEAM_IDENTIFIER "ORV4N3TEAM" CACHE STRING
    "Developer team identifier: exactly 10 of A-Z and 0-9")
set(ORVANE_RUNTIME_DIR "/run" CACHE PATH
    "Directory that holds the service sockets (one per service name)")
set(ORVANE_SYSTEM_STATE_DIR "/var/lib/orvane" CACHE PATH
    "Where orvanectl run as root (the start-up run) keeps the stable-address secret")
# The three network tools the helper runs. macOS has them as system tools;
# on Linux the package ships its own netlink programs under its libexec
# directory, never in /sbin or /usr/sbin, where they would shadow the
# host's net-tools.
include(GNUInstallDirs)
if(APPLE)
  set(_orvane_default_tool_dir "")
else()
  set(_orvane_default_tool_dir "${CMAKE_INSTALL_FULL_LIBEXECDIR}/orvane")
endif()
set(ORVANE_TOOL_DIR "${_orvane_default_tool_dir}" CACHE PATH
    "Directory of the networksetup, ifconfig and route the helper runs (empty: macOS's own paths)")
if(ORVANE_TOOL_DIR STREQUAL "")
  set(ORVANE_NETWORKSETUP_PATH "/usr/sbin/networksetup")
  set(ORVANE_ROUTE_PATH "/sbin/route")
  set(ORVANE_IFCONFIG_PATH "/sbin/ifconfig")
elseif(NOT IS_ABSOLUTE "${ORVANE_TOOL_DIR}")
  message(FATAL_ERROR "ORVANE_TOOL_DIR must be an absolute path or empty, got '${ORVANE_TOOL_DIR}'")
else()
  set(ORVANE_NETWORKSETUP_PATH "${ORVANE_TOOL_DIR}/networksetup")
  set(ORVANE_ROUTE_PATH "${ORVANE_TOOL_DIR}/route")
  set(ORVANE_IFCONFIG_PATH "${ORVANE_TOOL_DIR}/ifconfig")
endif()
# The tools run as this system user, never as root: only with CAP_NET_ADMIN,
# which is all they need. The helper refuses to start without it.
set(ORVANE_TOOL_USER "orvane-tools" CACHE STRING
    "System user the helper runs its tools as (the package creates it)")
if(NOT ORVANE_TOOL_USER MATCHES "^[a-z_][a-z0-9_-]*$" OR ORVANE_TOOL_USER STREQUAL "root")
  message(FATAL_ERROR "ORVANE_TOOL_USER must be a plain user name other than root, got '${ORVANE_TOOL_USER}'")
endif()
# The tools' own state directory (the en<N> names the port listing gives),
# owned by the tool user alone; apart from the system state directory, which
# holds root's stable-address secret.
set(ORVANE_PORT_STATE_DIR "/var/lib/orvane-ports" CACHE PATH
    "Where the port listing, run as the tool user, records the en<N> names it gives (Linux)")
if(NOT IS_ABSOLUTE "${ORVANE_PORT_STATE_DIR}")
  message(FATAL_ERROR "ORVANE_PORT_STATE_DIR must be an absolute path, got '${ORVANE_PORT_STATE_DIR}'")
endif()
set(ORVANE_PORTS_CONF "${CMAKE_INSTALL_FULL_SYSCONFDIR}/orvane/ports.conf" CACHE FILEPATH
    "The administrator's list of which links are Ethernet or Wi-Fi ports (Linux)")
# How long the helper waits for the authorization service to answer whether
# a user may change an address: the user's agent may ask for a password
# meanwhile. Past it the address change is refused.
set(ORVANE_AUTHORIZATION_TIMEOUT_SECONDS "120" CACHE STRING
    "Seconds the helper waits for polkit's answer to one address change, authentication included")
if(NOT ORVANE_AUTHORIZATION_TIMEOUT_SECONDS MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "ORVANE_AUTHORIZATION_TIMEOUT_SECONDS must be a positive number of seconds, got '${ORVANE_AUTHORIZATION_TIMEOUT_SECONDS}'")
endif()
set(ORVANE_IEEE_DATA_DIR "/usr/share/ieee-data" CACHE PATH
    "Where orvanectl reads the IEEE registries for vendor names (Debian's ieee-data)")

if(NOT ORVANE_TEAM_IDENTIFIER MATCHES "^[A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9]$")
  message(FATAL_ERROR
    "ORVANE_TEAM_IDENTIFIER must be exactly 10 characters of A-Z and 0-9, got '${ORVANE_TEAM_IDENTIFIER}'")
endif()
# Reverse DNS: at least two dot-separated labels of letters, digits and hyphens,
# not starting or ending with a hyphen.
if(NOT ORVANE_APPLICATION_IDENTIFIER MATCHES
   "^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)+$")
  message(FATAL_ERROR
    "ORVANE_APPLICATION_IDENTIFIER must be a reverse-DNS bundle identifier, got '${ORVANE_APPLICATION_IDENTIFIER}'")
endif()
if(NOT IS_ABSOLUTE "${ORVANE_SYSTEM_STATE_DIR}")
  message(FATAL_ERROR "ORVANE_SYSTEM_STATE_DIR must be an absolute path, got '${ORVANE_SYSTEM_STATE_DIR}'")
endif()
if(NOT IS_ABSOLUTE "${ORVANE_RUNTIME_DIR}")
  message(FATAL_ERROR "ORVANE_RUNTIME_DIR must be an absolute path, got '${ORVANE_RUNTIME_DIR}'")
endif()

set(ORVANE_HELPER_IDENTIFIER "${ORVANE_APPLICATION_IDENTIFIER}.helper")
set(ORVANE_HELPER_PLIST_NAME "${ORVANE_HELPER_IDENTIFIER}.plist")

# Limits of one tool run. Past either, the helper kills the tool (and what it
# started) and reports that tool's run as failed, naming the cause: a hung or
# runaway tool must not hold the service, whose requests run one at a time.
# The deadline is far above a slow real tool (a port listing takes well under
# a second); the cap far above any listing.
set(ORVANE_TOOL_DEADLINE_SECONDS "10" CACHE STRING
    "Seconds a tool run may take before the helper kills it")
set(ORVANE_TOOL_OUTPUT_LIMIT "1048576" CACHE STRING
    "Bytes a tool run may write before the helper kills it")
if(NOT ORVANE_TOOL_DEADLINE_SECONDS MATCHES "^[1-9][0-9]*$" OR ORVANE_TOOL_DEADLINE_SECONDS GREATER 3600)
  message(FATAL_ERROR "ORVANE_TOOL_DEADLINE_SECONDS must be a whole number of seconds from 1 to 3600, got '${ORVANE_TOOL_DEADLINE_SECONDS}'")
endif()
if(NOT ORVANE_TOOL_OUTPUT_LIMIT MATCHES "^[1-9][0-9]*$" OR ORVANE_TOOL_OUTPUT_LIMIT GREATER 1073741824)
  message(FATAL_ERROR "ORVANE_TOOL_OUTPUT_LIMIT must be a number of bytes from 1 to 1073741824, got '${ORVANE_TOOL_OUTPUT_LIMIT}'")
endif()
# The authorization service's action for an address change (the policy file
# packaging/ builds declares it).
set(ORVANE_CHANGE_ADDRESS_ACTION "${ORVANE_APPLICATION_IDENTIFIER}.change-address")
