// SPDX-License-Identifier: Apache-2.0
#include "platform/codesign/admission/verified_code_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace orvane::codesign {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::minutes;

// A file in a fresh directory, opened read-only as the verifier holds it.
class VerifiedCodeCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvane-cache-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    path_ = directory_ + "/program";
    write(path_, "signed bytes");
  }
  void TearDown() override {
    for (int fd : open_) close(fd);
    fs::remove_all(directory_);
  }

  static void write(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  }

  int openFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    open_.push_back(fd);
    return fd;
  }

  // Files made by the test are seconds old; this cache sees them an hour on.
  static VerifiedCodeCache laterCache(std::size_t capacity = 4) {
    return VerifiedCodeCache(
        capacity, [] { return std::chrono::system_clock::now() + hours(1); },
        [] { return std::chrono::steady_clock::now(); });
  }

  static VerifiedCode code(const std::string& identifier) {
    VerifiedCode verified;
    verified.signature.codeDirectory.identifier = identifier;
    return verified;
  }

  std::string directory_;
  std::string path_;
  std::vector<int> open_;
};

TEST_F(VerifiedCodeCacheTest, OnlyRootsSettledUnwritableRegularFilesAreEligible) {
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;
    bool eligible;
  };
  const Case cases[] = {
      {"root, 0755", 0755, 0, true},
      {"root, 0500", 0500, 0, true},
      {"root, owner-writable only", 0700, 0, true},
      {"root, group-writable", 0775, 0, false},
      {"root, writable by others", 0757, 0, false},
      {"a user's, 0555", 0555, 65534, false},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(::chown(path_.c_str(), c.owner, 0), 0);
    ASSERT_EQ(::chmod(path_.c_str(), c.mode), 0);
    EXPECT_EQ(laterCache().eligibleIdentity(openFile(path_)).has_value(), c.eligible) << c.name;
  }
  ASSERT_EQ(::chown(path_.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(path_.c_str(), 0755), 0);
  // Just changed: its times may not yet tell this content from the next.
  EXPECT_FALSE(VerifiedCodeCache().eligibleIdentity(openFile(path_)).has_value());
  EXPECT_FALSE(laterCache().eligibleIdentity(openFile(directory_)).has_value()) << "a directory";
}

TEST_F(VerifiedCodeCacheTest, AnyChangeOfTheFileGivesAnotherIdentity) {
  auto cache = laterCache();
  const auto original = cache.eligibleIdentity(openFile(path_));
  ASSERT_TRUE(original);
  cache.remember(*original, code("first"));
  ASSERT_TRUE(cache.find(*original));
  EXPECT_EQ(cache.eligibleIdentity(openFile(path_)), original) << "nothing changed";

  write(path_, "signed byteS");  // same size, one byte other
  const auto rewritten = cache.eligibleIdentity(openFile(path_));
  ASSERT_TRUE(rewritten);
  EXPECT_NE(rewritten, original);
  EXPECT_FALSE(cache.find(*rewritten));

  ASSERT_EQ(::chmod(path_.c_str(), 0555), 0);
  const auto modeChanged = cache.eligibleIdentity(openFile(path_));
  ASSERT_TRUE(modeChanged);
  EXPECT_NE(modeChanged, rewritten);

  const std::string other = directory_ + "/other";
  write(other, "signed bytes");
  ASSERT_EQ(::rename(other.c_str(), path_.c_str()), 0);
  const auto replaced = cache.eligibleIdentity(openFile(path_));
  ASSERT_TRUE(replaced);
  EXPECT_NE(replaced, original);
  EXPECT_FALSE(cache.find(*replaced));
}

TEST_F(VerifiedCodeCacheTest, BoundedInSizeAndInTime) {
  auto steadyNow = std::chrono::steady_clock::now();
  VerifiedCodeCache cache(
      2, [] { return std::chrono::system_clock::now() + hours(1); },
      [&steadyNow] { return steadyNow; });
  FileIdentity identities[3];
  for (int i = 0; i < 3; ++i) {
    identities[i].inode = static_cast<std::uint64_t>(i + 1);
    cache.remember(identities[i], code("code" + std::to_string(i)));
  }
  EXPECT_FALSE(cache.find(identities[0])) << "the oldest made room";
  ASSERT_TRUE(cache.find(identities[2]));
  EXPECT_EQ(cache.find(identities[2])->signature.codeDirectory.identifier, "code2");

  steadyNow += VerifiedCodeCache::kLifetime - minutes(1);
  EXPECT_TRUE(cache.find(identities[1]));
  steadyNow += minutes(1);
  EXPECT_FALSE(cache.find(identities[1]));
  EXPECT_FALSE(cache.find(identities[2]));
}

}  // namespace
}  // namespace orvane::codesign
