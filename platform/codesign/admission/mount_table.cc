// SPDX-License-Identifier: Apache-2.0
#include "platform/codesign/admission/mount_table.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "base/io.h"
#include "base/system_failure.h"

namespace orvane::codesign {
namespace {

// Split at every single space, keeping empty fields: an empty mount source
// shows as two spaces in a row.
std::vector<std::string_view> fieldsOf(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t end = line.find(' ');
    fields.push_back(line.substr(0, end));
    if (end == std::string_view::npos) return fields;
    line.remove_prefix(end + 1);
  }
}

template <typename Number>
std::optional<Number> numberOf(std::string_view text) {
  Number number{};
  auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || next != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return number;
}

// "ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - TYPE SOURCE
// SUPER-OPTIONS"; paths have their spaces escaped, so fields split at spaces.
std::optional<Mount> parseLine(std::string_view line) {
  const std::vector<std::string_view> fields = fieldsOf(line);
  std::size_t separator = 6;
  while (separator < fields.size() && fields[separator] != "-") ++separator;
  // The type, the source and the super options follow the separator.
  if (separator + 4 > fields.size()) return std::nullopt;
  const std::string_view device = fields[2];
  const std::size_t colon = device.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto id = numberOf<std::uint64_t>(fields[0]);
  auto major = numberOf<unsigned>(device.substr(0, colon));
  auto minor = numberOf<unsigned>(device.substr(colon + 1));
  if (!id || !major || !minor) return std::nullopt;
  return Mount{*id, *major, *minor, std::string(fields[separator + 1]),
               std::string(fields[separator + 3])};
}

bool hasOption(std::string_view options, std::string_view wanted) {
  while (!options.empty()) {
    const std::size_t end = options.find(',');
    if (options.substr(0, end) == wanted) return true;
    if (end == std::string_view::npos) break;
    options.remove_prefix(end + 1);
  }
  return false;
}

// /proc files report a size of 0, so they are read until end of file.
constexpr std::size_t kMaxMountInfoText = std::size_t{1} << 20;

bool isFuse(std::string_view type) {
  return type == "fuse" || type == "fuseblk" || type.substr(0, 5) == "fuse.";
}

}  // namespace

std::vector<Mount> parseMountInfo(std::string_view text) {
  std::vector<Mount> mounts;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (auto mount = parseLine(text.substr(0, end))) mounts.push_back(std::move(*mount));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return mounts;
}

const Mount* findMount(const std::vector<Mount>& mounts, std::uint64_t id) {
  for (const Mount& mount : mounts) {
    if (mount.id == id) return &mount;
  }
  return nullptr;
}

Status checkTrustedMount(const Mount& mount, const std::vector<Mount>& ours) {
  bool shared = false;
  for (const Mount& our : ours) {
    shared = shared || (our.major == mount.major && our.minor == mount.minor);
  }
  if (!shared) {
    return Failure{"the peer's executable lies on a file system that this process does not mount"};
  }
  if (isFuse(mount.fileSystemType) && !hasOption(mount.superOptions, "user_id=0")) {
    return Failure{"the peer's executable lies on a file system served by a user's own process"};
  }
  return {};
}

Result<OwnMounts::Table> OwnMounts::current() {
  MutexLock lock(mutex_);
  bool changed = !mountInfo_.valid();
  if (!changed) {
    Result<short, SystemError> events = waitForEvents(mountInfo_.get(), POLLPRI, {});
    // A poll that fails says nothing, so it counts as a change.
    changed = !events || events.value() != 0;
  }
  if (changed) {
    if (auto read = reread(); !read) return read.error();
  }
  return table_;
}

Failure OwnMounts::forget(std::string_view why) {
  Failure failure{"cannot read this process's mounts: " + std::string(why)};
  mountInfo_.reset();
  table_.reset();
  return failure;
}

Status OwnMounts::reread() {
  if (!mountInfo_.valid()) {
    mountInfo_.reset(open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    if (!mountInfo_.valid()) return forget(describeError(errno));
  } else if (lseek(mountInfo_.get(), 0, SEEK_SET) != 0) {
    return forget(describeError(errno));
  }
  Result<std::string> text = readToEnd(mountInfo_.get(), kMaxMountInfoText);
  if (!text) return forget(text.error().reason);
  table_ = std::make_shared<const std::vector<Mount>>(parseMountInfo(text.value()));
  return {};
}

}  // namespace orvane::codesign
