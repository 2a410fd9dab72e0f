// SPDX-License-Identifier: Apache-2.0
// The files behind the port names: the administrator's ports.conf and the
// record of en<N> names in the state directory, which lasts across reboots
// as a Mac's interface list does.
#pragma once

#include <functional>
#include <string>

#include "base/status.h"
#include "tools/port_names.h"

namespace orvane::tools {

// ports.conf's text; empty when the file does not exist. A failure when it
// exists but cannot be read.
Result<std::string> readPortsConf(const std::string& path);

// Under an exclusive lock on the state directory (made owner-only when
// missing, refused unless it is a directory of this user's that no one else
// can write): reads the record, lets `update` change it, and writes it back
// (by rename) when it changed. Without the directory, `update` still runs on
// an empty record: done, or why the record was not kept.
Status updateNameRecord(const std::string& stateDirectory,
                        const std::function<void(NameRecord&)>& update);

}  // namespace orvane::tools
