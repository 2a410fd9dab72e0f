// SPDX-License-Identifier: Apache-2.0
// What the loader's tests and the start-up measurements ask of it; product
// code has no use for it.
#pragma once

#include <string_view>

namespace orvane::loader::test {

// Whether this process has opened `soname` through a stand-in.
bool lazyLibraryOpened(std::string_view soname);

}  // namespace orvane::loader::test
