// SPDX-License-Identifier: Apache-2.0
#include "client/stable_secret.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/io.h"
#include "base/system_failure.h"
#include "base/unique_fd.h"

namespace orvane::client {
namespace {

namespace fs = std::filesystem;

// The client may run set-group-ID: a user's files are made with the user's
// own group, and the client's group is taken back before the helper is
// asked again.
class UsersOwnGroup {
 public:
  UsersOwnGroup() : saved_(::getegid()) {
    switched_ = saved_ != ::getgid() && ::setegid(::getgid()) == 0;
  }
  ~UsersOwnGroup() {
    if (switched_ && ::setegid(saved_) != 0)
      std::abort();  // the saved group is always allowed back
  }
  UsersOwnGroup(const UsersOwnGroup&) = delete;
  UsersOwnGroup& operator=(const UsersOwnGroup&) = delete;

 private:
  gid_t saved_;
  bool switched_ = false;
};

Failure failure(const fs::path& path, std::string_view what, int error) {
  return Failure{"the stable-address secret at " + path.string() + ": " + std::string(what) +
                 (error != 0 ? " (" + describeError(error) + ")" : "")};
}

// `cause` says what failed and why ("cannot be written: No space left on
// device").
Failure failure(const fs::path& path, const Failure& cause) {
  return Failure{"the stable-address secret at " + path.string() + ": " + cause.reason};
}

// Only its owner may have any access; the owner must be us.
bool ownerOnly(const struct stat& status) {
  return status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

// mkdir -p with 0700 for every directory it creates.
Status makeDirectories(const fs::path& directory) {
  fs::path partial;
  for (const fs::path& part : directory) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return failure(partial, "cannot create the directory", errno);
    }
  }
  return {};
}

Result<std::string> readSecret(int fd, const fs::path& path) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return failure(path, "cannot be examined", errno);
  if (!S_ISREG(status.st_mode)) return failure(path, "is not a regular file", 0);
  if (!ownerOnly(status)) {
    return failure(path, "must belong to this user and be readable by its owner only", 0);
  }
  if (static_cast<std::size_t>(status.st_size) != kStableSecretSize) {
    return failure(path, "does not hold a secret of the expected size", 0);
  }
  std::string secret(kStableSecretSize, '\0');
  Result<std::size_t> got = readFull(fd, secret.data(), secret.size());
  if (!got) return failure(path, got.error());
  if (got.value() != secret.size()) return failure(path, "cannot be read", 0);
  return secret;
}

// Writes a fresh secret under a private name and links it into place, so no
// reader ever sees a partial file and two runs at once agree on one secret.
Result<std::string> createSecret(int directoryFd, const fs::path& path,
                                 const RandomSource& random) {
  std::string secret(kStableSecretSize, '\0');
  if (!random(std::span(reinterpret_cast<std::uint8_t*>(secret.data()), secret.size()))) {
    return failure(path, "the system's random source failed", 0);
  }
  const std::string temporary =
      std::string(kStableSecretFileName) + ".new-" + std::to_string(::getpid());
  // A leftover of a run that died under the same process id; the directory
  // is ours alone, so nobody else can have put it there.
  ::unlinkat(directoryFd, temporary.c_str(), 0);
  UniqueFd fd(::openat(directoryFd, temporary.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return failure(path, "cannot be created", errno);
  Status written = writeAll(fd.get(), secret, "cannot be written");
  if (written && ::fsync(fd.get()) != 0) written = systemFailure("cannot be written");
  const int linked =
      written ? ::linkat(directoryFd, temporary.c_str(), directoryFd, kStableSecretFileName, 0)
              : -1;
  const int linkError = errno;
  ::unlinkat(directoryFd, temporary.c_str(), 0);
  if (!written) return failure(path, written.error());
  if (linked != 0 && linkError != EEXIST) return failure(path, "cannot be created", linkError);
  if (linked != 0) {
    // Another run made it first: use theirs.
    UniqueFd existing(
        ::openat(directoryFd, kStableSecretFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (existing.get() < 0) return failure(path, "cannot be opened", errno);
    return readSecret(existing.get(), path);
  }
  return secret;
}

}  // namespace

std::string stableSecretLocations() {
  return std::string("The secret of stable addresses is made on first use:\n") +
         ORVANE_SYSTEM_STATE_DIR + "/" + kStableSecretFileName +
         " for root (the start-up run), otherwise\n$XDG_STATE_HOME/orvane/" +
         kStableSecretFileName + " (by default ~/.local/state/orvane/" + kStableSecretFileName +
         ").";
}

Result<fs::path> stableSecretDirectory() {
  if (::geteuid() == 0) return fs::path(ORVANE_SYSTEM_STATE_DIR);
  // secure_getenv: a set-ID client takes no directions from the caller's
  // environment and falls back to the account's home.
  if (const char* state = ::secure_getenv("XDG_STATE_HOME"); state && state[0] == '/') {
    return fs::path(state) / "orvane";
  }
  const char* home = ::secure_getenv("HOME");
  if (!home || home[0] != '/') {
    const struct passwd* account = ::getpwuid(::geteuid());
    home = account ? account->pw_dir : nullptr;
  }
  if (!home || home[0] != '/') {
    return Failure{"no home directory to keep the stable-address secret in"};
  }
  return fs::path(home) / ".local/state/orvane";
}

Result<std::string> loadOrCreateStableSecret(const fs::path& directory,
                                             const RandomSource& random) {
  const UsersOwnGroup ownGroup;
  if (Status made = makeDirectories(directory); !made) return made.error();
  UniqueFd directoryFd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (directoryFd.get() < 0) {
    return failure(directory, "the directory cannot be opened (a symbolic link is refused)", errno);
  }
  struct stat status {};
  if (::fstat(directoryFd.get(), &status) != 0) {
    return failure(directory, "the directory cannot be examined", errno);
  }
  if (!ownerOnly(status)) {
    return failure(directory,
                   "the directory must belong to this user and be accessible to its owner only "
                   "(mode 0700)",
                   0);
  }
  const fs::path path = directory / kStableSecretFileName;
  UniqueFd fd(
      ::openat(directoryFd.get(), kStableSecretFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() >= 0) return readSecret(fd.get(), path);
  if (errno != ENOENT) return failure(path, "cannot be opened (a symbolic link is refused)", errno);
  return createSecret(directoryFd.get(), path, random);
}

}  // namespace orvane::client
