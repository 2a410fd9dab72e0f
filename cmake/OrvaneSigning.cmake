# SPDX-License-Identifier: Apache-2.0
# Code signing of the build's executables and the trust anchor the helper
# compiles in. Without a production anchor (ORVANE_ANCHOR_CERT) a development
# PKI is generated into the build tree; its private keys never leave it.

set(ORVANE_ANCHOR_CERT "" CACHE FILEPATH
    "PEM certificate(s) of the trusted signing anchor; empty: a development PKI is generated")
set(ORVANE_SIGNING_KEY "" CACHE FILEPATH "PEM private key of the code-signing leaf")
set(ORVANE_SIGNING_CHAIN "" CACHE FILEPATH
    "PEM chain of the code-signing leaf: the leaf first, then its intermediates")

find_program(ORVANE_OPENSSL_EXECUTABLE openssl REQUIRED)

set(ORVANE_DEV_PKI_DIR "${CMAKE_BINARY_DIR}/codesign-pki")
set(_orvane_pki_config "${PROJECT_SOURCE_DIR}/platform/codesign/pki/extensions.cnf")

function(_orvane_openssl)
  execute_process(COMMAND "${ORVANE_OPENSSL_EXECUTABLE}" ${ARGN}
                  WORKING_DIRECTORY "${ORVANE_DEV_PKI_DIR}"
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "openssl ${ARGN} failed: ${errors}")
  endif()
endfunction()

# _orvane_pki_certificate(NAME SUBJECT EXTENSIONS [ISSUER issuer]): NAME.key and
# NAME.pem, self-signed without ISSUER. Existing files are kept, so a
# reconfigure does not invalidate signatures already made.
function(_orvane_pki_certificate name subject extensions)
  cmake_parse_arguments(C "" "ISSUER" "" ${ARGN})
  if(EXISTS "${ORVANE_DEV_PKI_DIR}/${name}.pem")
    return()
  endif()
  _orvane_openssl(genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ${name}.key)
  file(CHMOD "${ORVANE_DEV_PKI_DIR}/${name}.key" PERMISSIONS OWNER_READ OWNER_WRITE)
  string(RANDOM LENGTH 15 ALPHABET 0123456789 serial)
  if(C_ISSUER)
    _orvane_openssl(req -new -key ${name}.key -subj "${subject}" -config "${_orvane_pki_config}"
                    -out ${name}.csr)
    _orvane_openssl(x509 -req -in ${name}.csr -CA ${C_ISSUER}.pem -CAkey ${C_ISSUER}.key
                    -set_serial 1${serial} -days 3650 -sha256
                    -extfile "${_orvane_pki_config}" -extensions ${extensions} -out ${name}.pem)
    file(REMOVE "${ORVANE_DEV_PKI_DIR}/${name}.csr")
  else()
    _orvane_openssl(req -new -x509 -key ${name}.key -subj "${subject}" -set_serial 1${serial}
                    -days 3650 -sha256 -config "${_orvane_pki_config}" -extensions ${extensions}
                    -out ${name}.pem)
  endif()
endfunction()

function(_orvane_pki_chain chain)
  set(text "")
  foreach(part IN LISTS ARGN)
    file(READ "${ORVANE_DEV_PKI_DIR}/${part}.pem" pem)
    string(APPEND text "${pem}")
  endforeach()
  file(WRITE "${ORVANE_DEV_PKI_DIR}/${chain}.pem" "${text}")
endfunction()

# The development PKI. Besides the build's own signer it holds the identities
# the admission tests need: a chain under an anchor nobody trusts, a leaf of
# the wrong team, and a leaf whose key usage is mail, not code.
file(MAKE_DIRECTORY "${ORVANE_DEV_PKI_DIR}")
file(CHMOD "${ORVANE_DEV_PKI_DIR}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(_orvane_o "/O=Orvane Development")
_orvane_pki_certificate(anchor "${_orvane_o}/CN=Orvane Development Anchor" anchor)
_orvane_pki_certificate(intermediate "${_orvane_o}/CN=Orvane Development Intermediate"
                        intermediate ISSUER anchor)
_orvane_pki_certificate(leaf
  "${_orvane_o}/OU=${ORVANE_TEAM_IDENTIFIER}/CN=Orvane Development Code Signing"
  code_signing ISSUER intermediate)
_orvane_pki_certificate(wrong-team-leaf
  "${_orvane_o}/OU=WR0NGTEAM0/CN=Orvane Development Other Team" code_signing ISSUER intermediate)
_orvane_pki_certificate(email-leaf
  "${_orvane_o}/OU=${ORVANE_TEAM_IDENTIFIER}/CN=Orvane Development Mail" email_protection
  ISSUER intermediate)
_orvane_pki_certificate(other-anchor "/O=Elsewhere/CN=Untrusted Anchor" anchor)
_orvane_pki_certificate(other-leaf
  "/O=Elsewhere/OU=${ORVANE_TEAM_IDENTIFIER}/CN=Untrusted Code Signing" code_signing
  ISSUER other-anchor)
_orvane_pki_chain(chain leaf intermediate)
_orvane_pki_chain(wrong-team-chain wrong-team-leaf intermediate)
_orvane_pki_chain(email-chain email-leaf intermediate)
_orvane_pki_chain(other-chain other-leaf)

if(ORVANE_ANCHOR_CERT)
  if(NOT ORVANE_SIGNING_KEY OR NOT ORVANE_SIGNING_CHAIN)
    message(FATAL_ERROR
      "ORVANE_ANCHOR_CERT is set: ORVANE_SIGNING_KEY and ORVANE_SIGNING_CHAIN must be set too")
  endif()
  set(ORVANE_EFFECTIVE_ANCHOR_CERT "${ORVANE_ANCHOR_CERT}")
  set(ORVANE_EFFECTIVE_SIGNING_KEY "${ORVANE_SIGNING_KEY}")
  set(ORVANE_EFFECTIVE_SIGNING_CHAIN "${ORVANE_SIGNING_CHAIN}")
else()
  set(ORVANE_EFFECTIVE_ANCHOR_CERT "${ORVANE_DEV_PKI_DIR}/anchor.pem")
  set(ORVANE_EFFECTIVE_SIGNING_KEY "${ORVANE_DEV_PKI_DIR}/leaf.key")
  set(ORVANE_EFFECTIVE_SIGNING_CHAIN "${ORVANE_DEV_PKI_DIR}/chain.pem")
endif()

# The requirement texts, as the helper builds them, for scripts and checks.
set(ORVANE_CLIENT_REQUIREMENT
  "anchor apple generic and identifier \"${ORVANE_APPLICATION_IDENTIFIER}\" and certificate leaf[subject.OU] = \"${ORVANE_TEAM_IDENTIFIER}\"")
set(ORVANE_HELPER_REQUIREMENT
  "anchor apple generic and identifier \"${ORVANE_HELPER_IDENTIFIER}\" and certificate leaf[subject.OU] = \"${ORVANE_TEAM_IDENTIFIER}\"")
file(WRITE "${CMAKE_BINARY_DIR}/client-requirement.txt" "${ORVANE_CLIENT_REQUIREMENT}")
file(WRITE "${CMAKE_BINARY_DIR}/helper-requirement.txt" "${ORVANE_HELPER_REQUIREMENT}")

find_program(ORVANE_OBJCOPY_EXECUTABLE NAMES ${CMAKE_OBJCOPY} objcopy REQUIRED)

# orvane_sign_target(TARGET IDENTIFIER id [HARDENED_RUNTIME] [ENTITLEMENTS key=value ...])
# Signs the target's executable after every link. The tool writes the signed
# file beside it and renames it into place, so no half-signed file exists.
#
# Before signing, the debug information and the symbol table move to
# TARGET_FILE.debug beside the executable, which keeps a debug link to it
# (the way distributions ship debug files): the signature then covers only
# what runs, and every peer that checks it hashes megabytes less. Debuggers find the file beside the
# executable; the "debug" install component puts it where they look for an
# installed one (lib/debug/<the executable's directory>).
function(orvane_sign_target target)
  cmake_parse_arguments(S "HARDENED_RUNTIME" "IDENTIFIER" "ENTITLEMENTS" ${ARGN})
  if(NOT S_IDENTIFIER)
    message(FATAL_ERROR "orvane_sign_target(${target}): IDENTIFIER is required")
  endif()
  set(options "")
  if(S_HARDENED_RUNTIME)
    list(APPEND options --hardened-runtime)
  endif()
  foreach(entitlement IN LISTS S_ENTITLEMENTS)
    list(APPEND options --entitlement "${entitlement}")
  endforeach()
  add_dependencies(${target} orvane-codesign)
  # The link leaves an unsigned file, so the split never meets a signed one.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${ORVANE_OBJCOPY_EXECUTABLE}" --only-keep-debug $<TARGET_FILE_NAME:${target}>
            $<TARGET_FILE_NAME:${target}>.debug
    COMMAND "${ORVANE_OBJCOPY_EXECUTABLE}" --strip-all --remove-section=.comment
            --remove-section=.note --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug $<TARGET_FILE_NAME:${target}>
    COMMAND $<TARGET_FILE:orvane-codesign> sign $<TARGET_FILE:${target}>
            --identifier "${S_IDENTIFIER}"
            --key "${ORVANE_EFFECTIVE_SIGNING_KEY}" --chain "${ORVANE_EFFECTIVE_SIGNING_CHAIN}"
            ${options} --force -o $<TARGET_FILE:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    COMMENT "Splitting debug information from ${target} and signing it as ${S_IDENTIFIER}"
    VERBATIM)
  set_property(TARGET ${target} APPEND PROPERTY ADDITIONAL_CLEAN_FILES
               $<TARGET_FILE:${target}>.debug)
endfunction()

# orvane_install_debug_file(TARGET DESTINATION dir): installs the debug file
# that orvane_sign_target split from TARGET, for an executable installed in
# DESTINATION, in the "debug" component only (not part of a plain install).
function(orvane_install_debug_file target)
  cmake_parse_arguments(D "" "DESTINATION" "" ${ARGN})
  if(IS_ABSOLUTE "${D_DESTINATION}")
    set(installed "${D_DESTINATION}")
  else()
    set(installed "${CMAKE_INSTALL_PREFIX}/${D_DESTINATION}")
  endif()
  install(FILES $<TARGET_FILE:${target}>.debug DESTINATION "lib/debug${installed}"
          COMPONENT debug EXCLUDE_FROM_ALL)
endfunction()
