// SPDX-License-Identifier: Apache-2.0
// The per-machine secret behind stable addresses: 32 random bytes in a file
// only its owner may read, made on first use and never shown. Root (the
// start-up run) keeps it under the system state directory; a user under
// $XDG_STATE_HOME/orvane (by default ~/.local/state/orvane).
#pragma once

#include <filesystem>
#include <string>

#include "client/address_choice.h"

namespace orvane::client {

inline constexpr const char* kStableSecretFileName = "stable-secret";
inline constexpr std::size_t kStableSecretSize = 32;

// Where the secret lives, in a sentence for the help text.
std::string stableSecretLocations();

// The directory that holds this user's secret: the build's system state
// directory for root, the XDG state directory for everyone else. The
// environment is not consulted when the process runs set-ID.
Result<std::filesystem::path> stableSecretDirectory();

// Reads the secret from `directory`, creating the directory (0700) and the
// secret (0600, filled from `random`) when they do not exist. Refuses a
// directory or file that is a symbolic link, is not owned by this user, or
// that others may access; a file of the wrong size is refused, never
// replaced. Safe against another run creating it at the same moment.
Result<std::string> loadOrCreateStableSecret(const std::filesystem::path& directory,
                                             const RandomSource& random);

}  // namespace orvane::client
