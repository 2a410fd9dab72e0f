// SPDX-License-Identifier: Apache-2.0
#include "client/stable_secret.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/prctl.h>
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

// The user's own secret: theirs alone.
Status userSecretAccess(const struct stat& status, const fs::path& path) {
  if (!ownerOnly(status)) {
    return failure(path, "must belong to this user and be readable by its owner only", 0);
  }
  return {};
}

Result<std::string> readSecret(int fd, const fs::path& path,
                               const std::function<Status(const struct stat&)>& access) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return failure(path, "cannot be examined", errno);
  if (!S_ISREG(status.st_mode)) return failure(path, "is not a regular file", 0);
  if (Status allowed = access(status); !allowed) return allowed.error();
  if (static_cast<std::size_t>(status.st_size) != kStableSecretSize) {
    return failure(path, "does not hold a secret of the expected size", 0);
  }
  std::string secret(kStableSecretSize, '\0');
  Result<std::size_t> got = readFull(fd, secret.data(), secret.size());
  if (!got) return failure(path, got.error());
  if (got.value() != secret.size()) return failure(path, "cannot be read", 0);
  return secret;
}

// Writes a fresh secret under a private name, gives it its group and mode
// (`group` -1 leaves the creator's), and links it into place, so no reader
// ever sees a partial file and two runs at once agree on one secret.
Result<std::string> createSecret(int directoryFd, const fs::path& path, const RandomSource& random,
                                 gid_t group, mode_t mode,
                                 const std::function<Status(const struct stat&)>& access) {
  std::string secret(kStableSecretSize, '\0');
  if (!random(std::span(reinterpret_cast<std::uint8_t*>(secret.data()), secret.size()))) {
    return failure(path, "the system's random source failed", 0);
  }
  const std::string temporary =
      std::string(kStableSecretFileName) + ".new-" + std::to_string(::getpid());
  // A leftover of a run that died under the same process id; only the
  // directory's owner can have put it there.
  ::unlinkat(directoryFd, temporary.c_str(), 0);
  UniqueFd fd(::openat(directoryFd, temporary.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return failure(path, "cannot be created", errno);
  Status written = writeAll(fd.get(), secret, "cannot be written");
  if (written && group != static_cast<gid_t>(-1) &&
      ::fchown(fd.get(), static_cast<uid_t>(-1), group) != 0) {
    written = systemFailure("cannot be given its group");
  }
  if (written && ::fchmod(fd.get(), mode) != 0) written = systemFailure("cannot be given its mode");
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
    return readSecret(existing.get(), path, access);
  }
  return secret;
}

// The machine's directory and secret: root's, writable by root alone;
// readable by root and `group` alone, where it is a secret.
constexpr mode_t kMachineDirectoryMode = 0750;
constexpr mode_t kMachineSecretMode = 0640;

bool rootsAlone(const struct stat& status) {
  return status.st_uid == 0 && (status.st_mode & 022) == 0;
}

// A secret others could read, or one a group other than `group` can, is
// secret no more; a secret of root's alone is not yet the group's.
Status machineSecretAccess(const struct stat& status, const fs::path& path, gid_t group) {
  const bool groupMayRead = (status.st_mode & 0040) != 0;
  if (!rootsAlone(status) || (status.st_mode & 0007) != 0 ||
      (groupMayRead && status.st_gid != group && status.st_gid != 0)) {
    return failure(path,
                   "must belong to root, be writable by root alone and readable by root and its "
                   "group alone (root:" ORVANE_CLIENT_GROUP
                   ", mode 0640); remove it to have a "
                   "new one made",
                   0);
  }
  return {};
}

// Root gives its own directory or secret the group and mode they keep
// (an earlier layout had them root's alone, 0700 and 0600).
Status giveToGroup(int fd, const struct stat& status, const fs::path& path, gid_t group,
                   mode_t mode) {
  if (::geteuid() != 0 || (status.st_gid == group && (status.st_mode & 07777) == mode)) return {};
  if (::fchown(fd, 0, group) != 0) return failure(path, "cannot be given its group", errno);
  if (::fchmod(fd, mode) != 0) return failure(path, "cannot be given its mode", errno);
  return {};
}

}  // namespace

std::optional<SecretKeeper> secretKeeper(std::string_view argument) {
  if (argument == "machine") return SecretKeeper::machine;
  if (argument == "user") return SecretKeeper::user;
  return std::nullopt;
}

std::string stableSecretLocations() {
  return std::string(
             "A stable address is the machine's: every user, sudo and the start-up run get\n"
             "the same one for a port and label. Its secret is ") +
         ORVANE_SYSTEM_STATE_DIR + "/" + kStableSecretFileName +
         ",\nmade when the package is installed or by root's first use, readable through the\n"
         "client's group alone. With --secret user it comes from your own secret instead,\n"
         "$XDG_STATE_HOME/orvane/" +
         kStableSecretFileName + " (by default ~/.local/state/orvane/" + kStableSecretFileName +
         "),\nmade on first use. A new secret, or another machine, gives new stable addresses.\n";
}

Result<fs::path> userSecretDirectory() {
  // secure_getenv: a set-ID client takes no directions from the caller's
  // environment and falls back to the account's home.
  if (const char* state = ::secure_getenv("XDG_STATE_HOME"); state && state[0] == '/') {
    return fs::path(state) / "orvane";
  }
  const char* home = ::secure_getenv("HOME");
  if (!home || home[0] != '/') {
    const struct passwd* account = ::getpwuid(::getuid());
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
  const auto access = [&](const struct stat& file) { return userSecretAccess(file, path); };
  UniqueFd fd(
      ::openat(directoryFd.get(), kStableSecretFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() >= 0) return readSecret(fd.get(), path, access);
  if (errno != ENOENT) return failure(path, "cannot be opened (a symbolic link is refused)", errno);
  return createSecret(directoryFd.get(), path, random, static_cast<gid_t>(-1), 0600, access);
}

Result<std::string> loadOrCreateMachineSecret(const fs::path& directory, gid_t group,
                                              const RandomSource& random) {
  // No core file or tracer gets the secret out of this process. A
  // set-group-ID run is so already; this covers every other.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const bool root = ::geteuid() == 0;
  const fs::path path = directory / kStableSecretFileName;
  const auto access = [&](const struct stat& file) {
    return machineSecretAccess(file, path, group);
  };
  if (root && ::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    return failure(directory, "the directory cannot be created", errno);
  }
  UniqueFd directoryFd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (directoryFd.get() < 0 && errno == ENOENT) {
    return failure(path,
                   "there is none yet: installing the package makes one, and so does root's first "
                   "stable address",
                   0);
  }
  if (directoryFd.get() < 0) {
    return failure(directory, "the directory cannot be opened (a symbolic link is refused)", errno);
  }
  struct stat status {};
  if (::fstat(directoryFd.get(), &status) != 0) {
    return failure(directory, "the directory cannot be examined", errno);
  }
  if (!rootsAlone(status)) {
    return failure(directory,
                   "the directory must belong to root and be writable by root alone "
                   "(root:" ORVANE_CLIENT_GROUP ", mode 0750)",
                   0);
  }
  if (Status given =
          giveToGroup(directoryFd.get(), status, directory, group, kMachineDirectoryMode);
      !given) {
    return given.error();
  }
  UniqueFd fd(
      ::openat(directoryFd.get(), kStableSecretFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() >= 0) {
    struct stat file {};
    if (root && ::fstat(fd.get(), &file) == 0 && S_ISREG(file.st_mode) &&
        machineSecretAccess(file, path, group)) {
      if (Status given = giveToGroup(fd.get(), file, path, group, kMachineSecretMode); !given) {
        return given.error();
      }
    }
    return readSecret(fd.get(), path, access);
  }
  if (errno == ENOENT && !root) {
    return failure(path,
                   "there is none yet: installing the package makes one, and so does root's first "
                   "stable address",
                   0);
  }
  if (errno != ENOENT) return failure(path, "cannot be opened (a symbolic link is refused)", errno);
  return createSecret(directoryFd.get(), path, random, group, kMachineSecretMode, access);
}

}  // namespace orvane::client
