// SPDX-License-Identifier: Apache-2.0
#include "tools/port_record.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvane::tools {
namespace {

constexpr const char* kRecordName = "port-names";
constexpr const char* kRecordTemporaryName = "port-names.new";
// Far beyond any machine's port count; a larger file is not ours.
constexpr std::size_t kRecordLimit = 1 << 20;

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

bool readAll(int fd, std::string& text) {
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > kRecordLimit) {
      errno = EFBIG;
      return false;
    }
  }
}

bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

Failure because(const std::string& what) { return Failure{what + ": " + std::strerror(errno)}; }

}  // namespace

Result<std::string> readPortsConf(const std::string& path) {
  Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) {
    if (errno != ENOENT) return because("cannot read " + path);
    return std::string();
  }
  std::string text;
  if (!readAll(file.fd, text)) return because("cannot read " + path);
  return text;
}

Status updateNameRecord(const std::string& stateDirectory,
                        const std::function<void(NameRecord&)>& update) {
  NameRecord record;
  if (::mkdir(stateDirectory.c_str(), 0700) != 0 && errno != EEXIST) {
    Failure failure = because("cannot make " + stateDirectory);
    update(record);
    return failure;
  }
  Descriptor directory{
      ::open(stateDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  struct stat info {};
  if (directory.fd < 0 || ::fstat(directory.fd, &info) != 0) {
    Failure failure = because("cannot open " + stateDirectory);
    update(record);
    return failure;
  }
  if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    Failure failure{stateDirectory + " is not this user's alone; the port names are not kept"};
    update(record);
    return failure;
  }
  if (::flock(directory.fd, LOCK_EX) != 0) {
    Failure failure = because("cannot lock " + stateDirectory);
    update(record);
    return failure;
  }
  std::string text;
  {
    Descriptor file{::openat(directory.fd, kRecordName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (file.fd >= 0 && !readAll(file.fd, text)) text.clear();
  }
  record = parseNameRecord(text);
  update(record);
  const std::string updated = formatNameRecord(record);
  if (updated == text) return {};
  ::unlinkat(directory.fd, kRecordTemporaryName, 0);
  Descriptor file{::openat(directory.fd, kRecordTemporaryName,
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (file.fd < 0 || !writeAll(file.fd, updated) || ::fsync(file.fd) != 0 ||
      ::renameat(directory.fd, kRecordTemporaryName, directory.fd, kRecordName) != 0) {
    Failure failure = because("cannot write " + stateDirectory + "/" + kRecordName);
    ::unlinkat(directory.fd, kRecordTemporaryName, 0);
    return failure;
  }
  return {};
}

}  // namespace orvane::tools
