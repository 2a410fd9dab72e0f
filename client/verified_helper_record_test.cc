// SPDX-License-Identifier: Apache-2.0
#include "client/verified_helper_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace orvane::client {

using codesign::FileIdentity;
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRequirement = "anchor apple generic and identifier \"x.helper\"";

FileIdentity someFile() {
  FileIdentity identity;
  identity.mountId = 31;
  identity.deviceMajor = 8;
  identity.deviceMinor = 1;
  identity.inode = 123456;
  identity.size = 541861;
  identity.mode = 0100755;
  identity.changedSeconds = 1'700'000'000;
  identity.changedNanoseconds = 5;
  identity.modifiedSeconds = 1'700'000'000;
  identity.bornSeconds = 1'690'000'000;
  identity.bornNanoseconds = 7;
  identity.filesystemType = 0xEF53;
  return identity;
}

class VerifiedHelperRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvane-record-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    file_ = (directory_ / "helper.verified").string();
  }
  void TearDown() override { fs::remove_all(directory_); }

  VerifiedHelperRecord record(std::string anchors = "PEM A") {
    return VerifiedHelperRecord(
        file_, std::move(anchors), [this] { return bootTime_; },
        [] { return std::chrono::system_clock::now(); });
  }

  std::string content() {
    std::ifstream in(file_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void rewrite(const std::string& bytes) {
    const fs::path temporary = directory_ / "rewritten";
    std::ofstream(temporary, std::ios::binary) << bytes;
    fs::rename(temporary, file_);
  }

  fs::path directory_;
  std::string file_;
  std::chrono::seconds bootTime_{1000};
};

TEST_F(VerifiedHelperRecordTest, VouchesOnlyForWhatWasChecked) {
  EXPECT_FALSE(record().vouchesFor(someFile(), kRequirement)) << "no record yet";
  record().remember(someFile(), kRequirement);
  EXPECT_TRUE(record().vouchesFor(someFile(), kRequirement));

  struct Case {
    const char* name;
    std::function<void(FileIdentity&)> change;
  } changes[] = {
      {"another inode", [](FileIdentity& f) { f.inode += 1; }},
      {"another size", [](FileIdentity& f) { f.size += 1; }},
      {"changed a nanosecond later", [](FileIdentity& f) { f.changedNanoseconds += 1; }},
      {"modified", [](FileIdentity& f) { f.modifiedSeconds += 1; }},
      {"born again", [](FileIdentity& f) { f.bornNanoseconds += 1; }},
      {"another mount", [](FileIdentity& f) { f.mountId += 1; }},
      {"another mode", [](FileIdentity& f) { f.mode = 0104755; }},
  };
  for (const Case& c : changes) {
    FileIdentity other = someFile();
    c.change(other);
    EXPECT_FALSE(record().vouchesFor(other, kRequirement)) << c.name;
  }
  EXPECT_FALSE(record().vouchesFor(someFile(), "identifier \"x.helper\"")) << "another requirement";
  EXPECT_FALSE(record("PEM B").vouchesFor(someFile(), kRequirement)) << "other anchors";
}

TEST_F(VerifiedHelperRecordTest, LastsItsLifetimeWithinOneBoot) {
  record().remember(someFile(), kRequirement);
  bootTime_ += VerifiedHelperRecord::kLifetime - std::chrono::seconds(1);
  EXPECT_TRUE(record().vouchesFor(someFile(), kRequirement));
  bootTime_ += std::chrono::seconds(1);
  EXPECT_FALSE(record().vouchesFor(someFile(), kRequirement)) << "expired";
  bootTime_ = std::chrono::seconds(999);
  EXPECT_FALSE(record().vouchesFor(someFile(), kRequirement)) << "made after now";

  // Another boot's record says nothing of this boot's files.
  bootTime_ = std::chrono::seconds(1000);
  record().remember(someFile(), kRequirement);
  std::string text = content();
  const std::size_t boot = text.find("\nboot ") + 6;
  text[boot] = text[boot] == '0' ? '1' : '0';
  rewrite(text);
  EXPECT_FALSE(record().vouchesFor(someFile(), kRequirement));
}

// Only a file exactly as remember() writes it, owned by root and writable by
// nobody else, is believed.
TEST_F(VerifiedHelperRecordTest, BelievesOnlyRootsUnalteredFile) {
  record().remember(someFile(), kRequirement);
  const std::string good = content();
  struct stat status {};
  ASSERT_EQ(stat(file_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(directory_), fs::directory_iterator()), 1)
      << "no temporary file is left behind";

  struct Case {
    const char* name;
    std::function<void()> alter;
  } cases[] = {
      {"a user's file", [&] { ASSERT_EQ(chown(file_.c_str(), 65534, 65534), 0); }},
      {"writable by its group", [&] { ASSERT_EQ(chmod(file_.c_str(), 0620), 0); }},
      {"a symbolic link to a good record",
       [&] {
         fs::rename(file_, directory_ / "elsewhere");
         fs::create_symlink(directory_ / "elsewhere", file_);
       }},
      {"a directory",
       [&] {
         fs::remove(file_);
         fs::create_directory(file_);
       }},
      {"more after the time", [&] { rewrite(good + "x"); }},
      {"no end of line", [&] { rewrite(good.substr(0, good.size() - 1)); }},
      {"a time that is not a number", [&] { rewrite(good.substr(0, good.rfind(' ')) + " 1e3\n"); }},
      {"a negative time", [&] { rewrite(good.substr(0, good.rfind(' ')) + " -5\n"); }},
      {"cut short", [&] { rewrite(good.substr(0, good.size() / 2)); }},
      {"empty", [&] { rewrite(""); }},
  };
  for (const Case& c : cases) {
    fs::remove_all(file_);
    fs::remove_all(directory_ / "elsewhere");
    rewrite(good);
    ASSERT_TRUE(record().vouchesFor(someFile(), kRequirement)) << c.name;
    c.alter();
    EXPECT_FALSE(record().vouchesFor(someFile(), kRequirement)) << c.name;
  }
}

// The root client runs set-group-ID to the client group; the record it
// writes is root's alone, never that group's. In a child, whose groups may
// change.
TEST_F(VerifiedHelperRecordTest, ASetGroupIdClientWritesItWithItsOwnGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to take another effective group";
  constexpr gid_t kClientGroup = 65533;
  const pid_t child = fork();
  if (child == 0) {
    if (setresgid(getgid(), kClientGroup, kClientGroup) != 0) _exit(2);
    record().remember(someFile(), kRequirement);
    _exit(getegid() == kClientGroup ? 0 : 3);  // and the client's group back
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  struct stat written {};
  ASSERT_EQ(stat(file_.c_str(), &written), 0);
  EXPECT_EQ(written.st_gid, getgid());
  EXPECT_TRUE(record().vouchesFor(someFile(), kRequirement));
}

}  // namespace
}  // namespace orvane::client
