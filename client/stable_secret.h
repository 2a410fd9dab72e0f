// SPDX-License-Identifier: Apache-2.0
// The secret behind stable addresses: 32 random bytes, never shown. By
// default it is the machine's, so every user, sudo and the start-up run get
// the same address for a port and label: root's file in the system state
// directory, readable through the client's group alone. A user may ask for
// a secret of their own, kept under $XDG_STATE_HOME/orvane (by default
// ~/.local/state/orvane).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "client/address_choice.h"

namespace orvane::client {

inline constexpr const char* kStableSecretFileName = "stable-secret";
inline constexpr std::size_t kStableSecretSize = 32;

// Whose secret a stable address is derived from.
enum class SecretKeeper { machine, user };

// The keeper an argument of --secret names ("machine", "user"), or none.
std::optional<SecretKeeper> secretKeeper(std::string_view argument);

// Where the secrets live, in a few sentences for the help text.
std::string stableSecretLocations();

// The directory that holds this user's own secret: the XDG state directory
// of the account (root's too). The environment is not consulted when the
// process runs set-ID.
Result<std::filesystem::path> userSecretDirectory();

// Reads the user's own secret from `directory`, creating the directory
// (0700) and the secret (0600, filled from `random`) when they do not exist.
// Refuses a directory or file that is a symbolic link, is not owned by this
// user, or that others may access; a file of the wrong size is refused,
// never replaced. Safe against another run creating it at the same moment.
Result<std::string> loadOrCreateStableSecret(const std::filesystem::path& directory,
                                             const RandomSource& random);

// Reads the machine's secret from `directory` (the system state directory):
// owned by root, group `group`, mode 0640, in a directory of root's, group
// `group`, mode 0750, so that the set-group-ID client reads it through its
// group and no user can. Root creates both when they do not exist, and
// gives a directory and secret of root's alone (an older layout) to the
// group; anyone else is told that there is none yet. Refuses a symbolic
// link, a file or directory another user owns or may write, a secret that
// anyone outside root and `group` may read (it is no longer secret), and
// one of the wrong size. The process is made non-dumpable first.
Result<std::string> loadOrCreateMachineSecret(const std::filesystem::path& directory, gid_t group,
                                              const RandomSource& random);

}  // namespace orvane::client
