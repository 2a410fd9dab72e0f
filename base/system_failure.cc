// SPDX-License-Identifier: Apache-2.0
#include "base/system_failure.h"

#include <cstring>

namespace orvane {

std::string describeError(int error) {
  char buffer[256];
  // The GNU strerror_r may return a static text instead of filling `buffer`.
  return ::strerror_r(error, buffer, sizeof buffer);
}

Failure systemFailure(std::string_view what, int error) {
  std::string reason(what);
  reason += ": ";
  reason += describeError(error);
  return Failure{std::move(reason)};
}

}  // namespace orvane
