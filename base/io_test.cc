// SPDX-License-Identifier: Apache-2.0
#include "base/io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "base/unique_fd.h"

namespace orvane {
namespace {

struct Pipe {
  Pipe() {
    int ends[2];
    EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
    read.reset(ends[0]);
    write.reset(ends[1]);
  }
  UniqueFd read;
  UniqueFd write;
};

// More than a pipe holds, so the writer needs several writes and the reader
// several reads.
const std::string kLarge = [] {
  std::string text;
  for (int i = 0; text.size() < 300 * 1024; ++i) text += std::to_string(i) + ',';
  return text;
}();

TEST(IoTest, EveryByteCrossesAPipeInBothShapesOfRead) {
  {
    Pipe pipe;
    std::thread writer([&] {
      EXPECT_TRUE(writeAll(pipe.write.get(), kLarge).ok());
      pipe.write.reset();
    });
    Result<std::string> read = readToEnd(pipe.read.get(), kLarge.size() + 1);
    writer.join();
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value(), kLarge);
  }
  {
    Pipe pipe;
    std::thread writer([&] {
      EXPECT_TRUE(writeAll(pipe.write.get(), kLarge).ok());
      pipe.write.reset();
    });
    std::string buffer(kLarge.size() + 10, '\0');
    Result<std::size_t> read = readFull(pipe.read.get(), buffer.data(), buffer.size());
    writer.join();
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value(), kLarge.size());
    EXPECT_EQ(buffer.substr(0, read.value()), kLarge);
  }
}

TEST(IoTest, ReadToEndStopsAtItsBound) {
  Pipe pipe;
  ASSERT_TRUE(writeAll(pipe.write.get(), "0123456789").ok());
  Result<std::string> read = readToEnd(pipe.read.get(), 4);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), "0123");
}

TEST(IoTest, FailuresSayWhatFailedAndWhy) {
  Pipe pipe;
  pipe.read.reset();
  // A pipe without a reader fails with EPIPE once SIGPIPE is ignored.
  signal(SIGPIPE, SIG_IGN);
  Status written = writeAll(pipe.write.get(), "x", "cannot write the record");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().reason, "cannot write the record: Broken pipe");

  char byte;
  Result<std::size_t> read = readFull(-1, &byte, 1);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().reason, "cannot read: Bad file descriptor");
}

}  // namespace
}  // namespace orvane
