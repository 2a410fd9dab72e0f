// SPDX-License-Identifier: Apache-2.0
#include "client/stable_secret.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "core/random_bytes.h"
#include "platform/ipc/ipc_test_support.h"

namespace orvane::client {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string readAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

mode_t modeOf(const fs::path& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  return status.st_mode & 07777;
}

TEST(StableSecret, MadeOnceOwnerOnlyThenReadBack) {
  ipc::test::TemporaryDirectory root;
  const fs::path directory = fs::path(root.path()) / "state/orvane";
  const mode_t previous = ::umask(0);  // the modes must not rely on the umask
  auto first = loadOrCreateStableSecret(directory, fillRandomBytes);
  ::umask(previous);
  ASSERT_TRUE(first.ok()) << first.error().reason;
  EXPECT_EQ(first.value().size(), kStableSecretSize);
  EXPECT_EQ(modeOf(directory), 0700u);
  EXPECT_EQ(modeOf(fs::path(root.path()) / "state"), 0700u);
  EXPECT_EQ(modeOf(directory / kStableSecretFileName), 0600u);
  EXPECT_EQ(readAll(directory / kStableSecretFileName), first.value());
  // Nothing else is left in the directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(directory), fs::directory_iterator()), 1);

  auto never = [](std::span<std::uint8_t>) { return false; };
  auto again = loadOrCreateStableSecret(directory, never);
  ASSERT_TRUE(again.ok()) << again.error().reason;
  EXPECT_EQ(again.value(), first.value());
}

TEST(StableSecret, RefusesWhatOthersCouldReadOrRedirect) {
  ipc::test::TemporaryDirectory root;
  const fs::path base = root.path();
  const std::string someone(32, 's');
  auto prepare = [&](const std::string& name,
                     const std::function<void(const fs::path& directory)>& arrange) {
    const fs::path directory = base / name;
    arrange(directory);
    return directory;
  };
  auto makeSecret = [&](const fs::path& directory, const std::string& bytes, mode_t mode) {
    fs::create_directory(directory);
    ::chmod(directory.c_str(), 0700);
    std::ofstream(directory / kStableSecretFileName, std::ios::binary) << bytes;
    ::chmod((directory / kStableSecretFileName).c_str(), mode);
  };
  struct Case {
    std::string what;
    fs::path directory;
    std::string refusal;
  } cases[] = {
      {"a directory others may enter",
       prepare("open-directory",
               [&](const fs::path& d) {
                 fs::create_directory(d);
                 ::chmod(d.c_str(), 0755);
               }),
       "accessible to its owner only"},
      {"a directory that is a symbolic link",
       prepare("linked-directory",
               [&](const fs::path& d) {
                 makeSecret(base / "elsewhere", someone, 0600);
                 fs::create_directory_symlink(base / "elsewhere", d);
               }),
       "symbolic link"},
      {"a secret others may read",
       prepare("readable-secret", [&](const fs::path& d) { makeSecret(d, someone, 0644); }),
       "readable by its owner only"},
      {"a secret that is a symbolic link",
       prepare("linked-secret",
               [&](const fs::path& d) {
                 makeSecret(base / "target", someone, 0600);
                 fs::create_directory(d);
                 ::chmod(d.c_str(), 0700);
                 fs::create_symlink(base / "target" / kStableSecretFileName,
                                    d / kStableSecretFileName);
               }),
       "symbolic link"},
      {"a secret cut short",
       prepare("short-secret", [&](const fs::path& d) { makeSecret(d, "short", 0600); }),
       "expected size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = loadOrCreateStableSecret(c.directory, fillRandomBytes);
    ASSERT_FALSE(result.ok());
    const std::string& text = result.error().reason;
    EXPECT_THAT(text, HasSubstr(c.refusal));
    EXPECT_EQ(text.find(someone), std::string::npos) << "the secret is never shown";
  }
  // A refused secret is left as it was, never replaced.
  EXPECT_EQ(readAll(base / "short-secret" / kStableSecretFileName), "short");
}

TEST(StableSecret, AFailingRandomSourceLeavesNoSecret) {
  ipc::test::TemporaryDirectory root;
  const fs::path directory = fs::path(root.path()) / "orvane";
  auto never = [](std::span<std::uint8_t>) { return false; };
  auto result = loadOrCreateStableSecret(directory, never);
  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(fs::exists(directory / kStableSecretFileName));
}

// The machine's secret: the client's group stands in as kGroup, a user as
// kUser; any ids do, since the test runs as root.
constexpr gid_t kGroup = 4242;
constexpr gid_t kOtherGroup = 4343;
constexpr uid_t kUser = 4242;

struct Owner {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};

Owner ownerOf(const fs::path& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  return {status.st_uid, status.st_gid, status.st_mode & 07777};
}

bool operator==(const Owner& a, const Owner& b) {
  return a.uid == b.uid && a.gid == b.gid && a.mode == b.mode;
}

void PrintTo(const Owner& o, std::ostream* out) {
  *out << o.uid << ":" << o.gid << " " << std::oct << o.mode;
}

// Runs `body` in a child with effective ids `uid` and `gid` (the
// set-group-ID client is a user's process whose effective group is the
// client's) and returns what it wrote.
std::string asUser(uid_t uid, gid_t gid, const std::function<std::string()>& body) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    std::string out = "cannot take the ids";
    if (::setgroups(0, nullptr) == 0 && ::setegid(gid) == 0 && ::seteuid(uid) == 0) out = body();
    (void)!::write(pipeFds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string out;
  char buffer[512];
  for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, got);
  ::close(pipeFds[0]);
  ::waitpid(child, nullptr, 0);
  return out;
}

class MachineSecret : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u) << "the machine's secret is root's: run as root";
    ::chmod(root_.path().c_str(), 0755);  // the test's user may pass through
  }
  fs::path directory() const { return fs::path(root_.path()) / "orvane"; }
  fs::path secret() const { return directory() / kStableSecretFileName; }

  ipc::test::TemporaryDirectory root_;
};

TEST_F(MachineSecret, RootMakesItForTheClientsGroupWhateverTheUmask) {
  const mode_t previous = ::umask(0);
  auto first = loadOrCreateMachineSecret(directory(), kGroup, fillRandomBytes);
  ::umask(previous);
  ASSERT_TRUE(first.ok()) << first.error().reason;
  EXPECT_EQ(first.value().size(), kStableSecretSize);
  EXPECT_EQ(ownerOf(directory()), (Owner{0, kGroup, 0750}));
  EXPECT_EQ(ownerOf(secret()), (Owner{0, kGroup, 0640}));
  EXPECT_EQ(readAll(secret()), first.value());
  EXPECT_EQ(std::distance(fs::directory_iterator(directory()), fs::directory_iterator()), 1);

  auto never = [](std::span<std::uint8_t>) { return false; };
  auto again = loadOrCreateMachineSecret(directory(), kGroup, never);
  ASSERT_TRUE(again.ok()) << again.error().reason;
  EXPECT_EQ(again.value(), first.value());
}

// What an earlier start-up run left (root's alone) stays the secret, and
// becomes the group's, so the start-up run keeps its addresses.
TEST_F(MachineSecret, RootGivesAnEarlierSecretOfItsOwnToTheGroup) {
  const std::string earlier(32, 'e');
  fs::create_directory(directory());
  ::chmod(directory().c_str(), 0700);
  std::ofstream(secret(), std::ios::binary) << earlier;
  ::chmod(secret().c_str(), 0600);
  auto loaded = loadOrCreateMachineSecret(directory(), kGroup, fillRandomBytes);
  ASSERT_TRUE(loaded.ok()) << loaded.error().reason;
  EXPECT_EQ(loaded.value(), earlier);
  EXPECT_EQ(ownerOf(directory()), (Owner{0, kGroup, 0750}));
  EXPECT_EQ(ownerOf(secret()), (Owner{0, kGroup, 0640}));
}

// The set-group-ID client reads it through its group; a process of the
// same user without that group cannot, and no user makes one.
TEST_F(MachineSecret, AUserReadsItThroughTheGroupAloneAndNeverMakesIt) {
  const auto load = [&] {
    auto loaded = loadOrCreateMachineSecret(directory(), kGroup, fillRandomBytes);
    return loaded.ok() ? "secret " + loaded.value() : "refused " + loaded.error().reason;
  };
  const std::string missing = asUser(kUser, kGroup, load);
  EXPECT_THAT(missing, HasSubstr("refused"));
  EXPECT_THAT(missing, HasSubstr("none yet"));
  EXPECT_FALSE(fs::exists(directory()));

  auto made = loadOrCreateMachineSecret(directory(), kGroup, fillRandomBytes);
  ASSERT_TRUE(made.ok()) << made.error().reason;
  EXPECT_EQ(asUser(kUser, kGroup, load), "secret " + made.value());
  const std::string outside = asUser(kUser, kOtherGroup, load);
  EXPECT_THAT(outside, HasSubstr("refused"));
  EXPECT_EQ(outside.find(made.value()), std::string::npos);
}

TEST_F(MachineSecret, RefusesASecretOthersCouldReadOrReplaceAndLeavesItAsItWas) {
  const std::string someone(32, 's');
  struct Case {
    std::string what;
    Owner directory;
    Owner secret;
    bool linkedSecret = false;
    std::string size = std::string(32, 's');
  } cases[] = {
      {"a secret everyone may read", {0, kGroup, 0750}, {0, kGroup, 0644}},
      {"a secret another group may read", {0, kGroup, 0750}, {0, kOtherGroup, 0640}},
      {"a secret the group may write", {0, kGroup, 0750}, {0, kGroup, 0660}},
      {"a secret a user owns", {0, kGroup, 0750}, {kUser, kGroup, 0640}},
      {"a directory others may write", {0, kGroup, 0777}, {0, kGroup, 0640}},
      {"a directory a user owns", {kUser, kGroup, 0750}, {0, kGroup, 0640}},
      {"a secret that is a symbolic link", {0, kGroup, 0750}, {0, kGroup, 0640}, true},
      {"a secret cut short", {0, kGroup, 0750}, {0, kGroup, 0640}, false, "short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(directory());
    fs::create_directory(directory());
    const fs::path file = c.linkedSecret ? fs::path(root_.path()) / "target" : secret();
    std::ofstream(file, std::ios::binary) << c.size;
    ASSERT_EQ(::chown(file.c_str(), c.secret.uid, c.secret.gid), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.secret.mode), 0);
    if (c.linkedSecret) fs::create_symlink(file, secret());
    ASSERT_EQ(::chown(directory().c_str(), c.directory.uid, c.directory.gid), 0);
    ASSERT_EQ(::chmod(directory().c_str(), c.directory.mode), 0);

    auto result = loadOrCreateMachineSecret(directory(), kGroup, fillRandomBytes);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().reason.find(someone), std::string::npos) << "never shown";
    EXPECT_EQ(ownerOf(file), c.secret) << "left as it was";
    EXPECT_EQ(readAll(file), c.size);
  }
}

}  // namespace
}  // namespace orvane::client
