// SPDX-License-Identifier: Apache-2.0
// A test hook of the content digest, for tests and benchmarks only: it lets
// them bound the work one verification does. No product code asks it.
#pragma once

#include <cstdint>

namespace orvane::codesign::detail {

// Every content byte this process has hashed to verify code, all calls
// together; defined in content_digest.cc.
std::uint64_t contentBytesHashed();

}  // namespace orvane::codesign::detail
