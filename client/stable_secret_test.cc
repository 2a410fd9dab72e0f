// SPDX-License-Identifier: Apache-2.0
#include "client/stable_secret.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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

}  // namespace
}  // namespace orvane::client
