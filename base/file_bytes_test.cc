// SPDX-License-Identifier: Apache-2.0
#include "base/file_bytes.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace orvane {
namespace {

class FileBytesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvane-file-bytes-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override {
    for (const std::string& name : entries()) unlink((directory_ + "/" + name).c_str());
    rmdir((directory_ + "/occupied").c_str());
    rmdir(directory_.c_str());
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    DIR* dir = opendir(directory_.c_str());
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
  }
  std::string directory_;
};

TEST_F(FileBytesTest, ReadsFromTheStartWhateverThePositionAndWithinItsBound) {
  const std::string path = directory_ + "/file";
  ASSERT_TRUE(replaceFileAtomically(path, "0123456789", 0640).ok());
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(lseek(fd.get(), 4, SEEK_SET), 4);

  Result<std::string> whole = readWholeFile(fd.get(), 10);
  ASSERT_TRUE(whole.ok()) << whole.error().reason;
  EXPECT_EQ(whole.value(), "0123456789");
  EXPECT_FALSE(readWholeFile(fd.get(), 9).ok());
  EXPECT_FALSE(readWholeFile(directory_, 1024).ok());
  EXPECT_FALSE(readWholeFile(directory_ + "/missing", 1024).ok());

  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST_F(FileBytesTest, AFailedReplacementLeavesTheOldFileAndNoTemporary) {
  // rename(2) cannot put a file over a directory that holds something.
  const std::string occupied = directory_ + "/occupied";
  ASSERT_EQ(mkdir(occupied.c_str(), 0700), 0);
  ASSERT_TRUE(replaceFileAtomically(occupied + "/inside", "x", 0600).ok());

  Status replaced = replaceFileAtomically(occupied, "new", 0600);
  ASSERT_FALSE(replaced);
  EXPECT_NE(replaced.error().reason.find("cannot rename"), std::string::npos);
  EXPECT_EQ(entries(), std::vector<std::string>{"occupied"});
  unlink((occupied + "/inside").c_str());
}

}  // namespace
}  // namespace orvane
