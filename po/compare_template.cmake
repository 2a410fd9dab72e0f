# SPDX-License-Identifier: Apache-2.0
# Fails when the checked-in translation template differs from the one built
# from the sources, apart from its creation date. To bring it up to date:
#   cp build/po/orvane.pot po/orvane.pot
file(STRINGS ${BUILT} built REGEX "^[^\"]|^\"[^P]")
file(STRINGS ${CHECKED_IN} checked_in REGEX "^[^\"]|^\"[^P]")
if(NOT built STREQUAL checked_in)
  message(FATAL_ERROR "po/orvane.pot is stale: cp ${BUILT} po/orvane.pot")
endif()
