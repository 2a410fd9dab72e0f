// SPDX-License-Identifier: Apache-2.0
// A system call's error number in words, and the Failure that says which
// call failed and why. The one copy: modules do not format errno themselves.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>

#include "base/status.h"

namespace orvane {

// The C library's text for `error` ("No such file or directory"); safe from
// any thread.
std::string describeError(int error);

// "<what>: <the text of error>", of errno as it is now unless `error` says.
Failure systemFailure(std::string_view what, int error = errno);

}  // namespace orvane
