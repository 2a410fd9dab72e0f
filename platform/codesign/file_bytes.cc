#include "platform/codesign/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "base/unique_fd.h"

namespace orvane::codesign {
namespace {

Failure systemFailure(const std::string& what) {
  return Failure{what + ": " + std::strerror(errno)};
}

}  // namespace

Result<std::string> readWholeFile(int fd, std::size_t maxSize) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return systemFailure("cannot examine the file");
  if (!S_ISREG(status.st_mode)) return Failure{"not a regular file"};
  if (status.st_size < 0 || static_cast<std::size_t>(status.st_size) > maxSize) {
    return Failure{"file too large"};
  }
  std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemFailure("cannot read the file");
    if (n == 0) return Failure{"the file shrank while being read"};
    done += static_cast<std::size_t>(n);
  }
  char extra;
  ssize_t more = pread(fd, &extra, 1, static_cast<off_t>(done));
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
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return systemFailure("cannot create a file beside " + path);
  const std::string temporary(name.data());
  auto fail = [&](const std::string& what) {
    Failure failure = systemFailure(what);
    close(fd);
    unlink(temporary.c_str());
    return failure;
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot write " + temporary);
    done += static_cast<std::size_t>(n);
  }
  if (fchmod(fd, mode) != 0) return fail("cannot set the mode of " + temporary);
  if (fsync(fd) != 0) return fail("cannot flush " + temporary);
  if (close(fd) != 0) {
    Failure failure = systemFailure("cannot close " + temporary);
    unlink(temporary.c_str());
    return failure;
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    Failure failure = systemFailure("cannot rename " + temporary + " to " + path);
    unlink(temporary.c_str());
    return failure;
  }
  return {};
}

}  // namespace orvane::codesign
