// SPDX-License-Identifier: Apache-2.0
#include "tools/port_record.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "base/io.h"
#include "base/system_failure.h"
#include "base/unique_fd.h"

namespace orvane::tools {
namespace {

constexpr const char* kRecordName = "port-names";
constexpr const char* kRecordTemporaryName = "port-names.new";
// Far beyond any machine's port count; a larger file is not ours.
constexpr std::size_t kRecordLimit = 1 << 20;

// The whole file, or why not; one larger than kRecordLimit fails with EFBIG.
Result<std::string> readRecordFile(int fd, const std::string& what) {
  Result<std::string> text = readToEnd(fd, kRecordLimit + 1, what);
  if (text && text.value().size() > kRecordLimit) return systemFailure(what, EFBIG);
  return text;
}

}  // namespace

Result<std::string> readPortsConf(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!file.valid()) {
    if (errno != ENOENT) return systemFailure("cannot read " + path);
    return std::string();
  }
  return readRecordFile(file.get(), "cannot read " + path);
}

Status updateNameRecord(const std::string& stateDirectory,
                        const std::function<void(NameRecord&)>& update) {
  NameRecord record;
  if (::mkdir(stateDirectory.c_str(), 0700) != 0 && errno != EEXIST) {
    Failure failure = systemFailure("cannot make " + stateDirectory);
    update(record);
    return failure;
  }
  UniqueFd directory(
      ::open(stateDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!directory.valid() || ::fstat(directory.get(), &info) != 0) {
    Failure failure = systemFailure("cannot open " + stateDirectory);
    update(record);
    return failure;
  }
  if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    Failure failure{stateDirectory + " is not this user's alone; the port names are not kept"};
    update(record);
    return failure;
  }
  if (::flock(directory.get(), LOCK_EX) != 0) {
    Failure failure = systemFailure("cannot lock " + stateDirectory);
    update(record);
    return failure;
  }
  std::string text;
  {
    UniqueFd file(::openat(directory.get(), kRecordName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.valid()) {
      // A record that cannot be read is started afresh.
      if (Result<std::string> read = readRecordFile(file.get(), kRecordName)) {
        text = std::move(read).value();
      }
    }
  }
  record = parseNameRecord(text);
  update(record);
  const std::string updated = formatNameRecord(record);
  if (updated == text) return {};
  ::unlinkat(directory.get(), kRecordTemporaryName, 0);
  const std::string what = "cannot write " + stateDirectory + "/" + kRecordName;
  UniqueFd file(::openat(directory.get(), kRecordTemporaryName,
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  Status written = file.valid() ? writeAll(file.get(), updated, what) : systemFailure(what);
  if (written && (::fsync(file.get()) != 0 || ::renameat(directory.get(), kRecordTemporaryName,
                                                         directory.get(), kRecordName) != 0)) {
    written = systemFailure(what);
  }
  if (!written) {
    ::unlinkat(directory.get(), kRecordTemporaryName, 0);
    return written;
  }
  return {};
}

}  // namespace orvane::tools
