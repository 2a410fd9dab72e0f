// SPDX-License-Identifier: Apache-2.0
// MACServiceConstants: the helper's fixed identifiers and the code-signing
// requirement texts built from them. All are settings of the build; nothing
// here is read at run time.
#pragma once

#include <string_view>

namespace orvane::MACServiceConstants {

// Bundle identifier of the application: the only accepted client.
std::string_view applicationIdentifier();
// applicationIdentifier + ".helper": the service name and the helper's own identifier.
std::string_view helperIdentifier();
// helperIdentifier + ".plist": file name of the launchd property list.
std::string_view helperPlistName();
// Developer team identifier, 10 of A-Z and 0-9.
std::string_view teamIdentifier();

// The requirement a client must meet: anchor, applicationIdentifier, team.
// Built once, safely under concurrent first use; the same text thereafter.
std::string_view clientRequirement();
// The requirement of the same form naming helperIdentifier.
std::string_view helperRequirement();

}  // namespace orvane::MACServiceConstants
