// SPDX-License-Identifier: Apache-2.0
// Code a user would inject into the client through the loader (LD_PRELOAD or
// LD_AUDIT). Loaded, it creates the file named by ORVANE_INJECTED_MARKER, and
// with ORVANE_INJECTED_UNDUMPABLE set it makes the process undumpable, as
// injected code hiding from a dumpability check would.
#include <fcntl.h>
#include <link.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

__attribute__((constructor)) void injected() {
  if (const char* marker = std::getenv("ORVANE_INJECTED_MARKER")) {
    int fd = ::open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
  if (std::getenv("ORVANE_INJECTED_UNDUMPABLE") != nullptr) ::prctl(PR_SET_DUMPABLE, 0);
}

}  // namespace

// Makes the library acceptable to the loader as an audit module.
extern "C" unsigned int la_version(unsigned int version) { return version; }
