// SPDX-License-Identifier: Apache-2.0
#include "base/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "base/io.h"
#include "base/system_failure.h"
#include "base/unique_fd.h"

namespace orvane {

Result<std::string> readWholeFile(int fd, std::size_t maxSize) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return systemFailure("cannot examine the file");
  if (!S_ISREG(status.st_mode)) return Failure{"not a regular file"};
  if (status.st_size < 0 || static_cast<std::size_t>(status.st_size) > maxSize) {
    return Failure{"file too large"};
  }
  std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
  Result<std::size_t, SystemError> read = preadFull(fd, bytes.data(), bytes.size(), 0);
  if (!read) return systemFailure("cannot read the file", read.error().code);
  if (read.value() != bytes.size()) return Failure{"the file shrank while being read"};
  char extra;
  ssize_t more = pread(fd, &extra, 1, static_cast<off_t>(bytes.size()));
  if (more != 0) return Failure{"the file changed while being read"};
  return bytes;
}

Result<std::string> readWholeFile(const std::string& path, std::size_t maxSize) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return systemFailure("cannot open " + path);
  return readWholeFile(fd.get(), maxSize);
}

Status replaceFileAtomically(const std::string& path, const std::string& bytes, mode_t mode) {
  std::string pattern = path + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  UniqueFd fd(mkostemp(name.data(), O_CLOEXEC));
  if (!fd.valid()) return systemFailure("cannot create a file beside " + path);
  const std::string temporary(name.data());
  // Removes the temporary file on every failure after this point.
  auto fail = [&](Failure failure) {
    fd.reset();
    unlink(temporary.c_str());
    return failure;
  };
  if (Status written = writeAll(fd.get(), bytes, "cannot write " + temporary); !written) {
    return fail(written.error());
  }
  if (fchmod(fd.get(), mode) != 0)
    return fail(systemFailure("cannot set the mode of " + temporary));
  if (fsync(fd.get()) != 0) return fail(systemFailure("cannot flush " + temporary));
  // A failed close can mean a failed write: checked, not left to UniqueFd.
  if (close(fd.release()) != 0) return fail(systemFailure("cannot close " + temporary));
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    return fail(systemFailure("cannot rename " + temporary + " to " + path));
  }
  return {};
}

}  // namespace orvane
