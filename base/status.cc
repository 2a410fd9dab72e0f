// SPDX-License-Identifier: Apache-2.0
#include "base/status.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace orvane::detail {

void wrongSideOfResult(const char* what) {
  // write(2), not stdio: the lean programs carry no stream machinery, and a
  // fault report should not depend on a buffer being flushed.
  const char prefix[] = "orvane: asked ";
  (void)!::write(STDERR_FILENO, prefix, sizeof prefix - 1);
  (void)!::write(STDERR_FILENO, what, std::strlen(what));
  (void)!::write(STDERR_FILENO, "\n", 1);
  std::abort();
}

}  // namespace orvane::detail
