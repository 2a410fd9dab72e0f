// SPDX-License-Identifier: Apache-2.0
#include "base/io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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
  Result<std::string> text = readToEnd(-1, 10, "cannot read the record");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().reason, "cannot read the record: Bad file descriptor");
}

// A non-blocking reader keeps what it has read across calls: each call adds
// what is there now and says why it stopped.
TEST(IoTest, ReadAvailableResumesWhereItStopped) {
  Pipe pipe;
  ASSERT_EQ(fcntl(pipe.read.get(), F_SETFL, O_NONBLOCK), 0);
  auto readOnce = [&](char* at, std::size_t n) { return ::read(pipe.read.get(), at, n); };
  char buffer[6];
  std::size_t done = 0;

  Result<ReadStop, SystemError> stop = readAvailable(buffer, sizeof buffer, done, readOnce);
  ASSERT_TRUE(stop.ok());
  EXPECT_EQ(stop.value(), ReadStop::wouldBlock);
  EXPECT_EQ(done, 0u);

  ASSERT_TRUE(writeAll(pipe.write.get(), "abcd").ok());
  stop = readAvailable(buffer, sizeof buffer, done, readOnce);
  ASSERT_TRUE(stop.ok());
  EXPECT_EQ(stop.value(), ReadStop::wouldBlock);
  EXPECT_EQ(done, 4u);

  // Never past the buffer's end, though the pipe holds more.
  ASSERT_TRUE(writeAll(pipe.write.get(), "efgh").ok());
  stop = readAvailable(buffer, sizeof buffer, done, readOnce);
  ASSERT_TRUE(stop.ok());
  EXPECT_EQ(stop.value(), ReadStop::full);
  EXPECT_EQ(std::string(buffer, done), "abcdef");

  done = 0;
  pipe.write.reset();
  stop = readAvailable(buffer, sizeof buffer, done, readOnce);
  ASSERT_TRUE(stop.ok());
  EXPECT_EQ(stop.value(), ReadStop::endOfFile);
  EXPECT_EQ(std::string(buffer, done), "gh");
}

TEST(IoTest, ReadAvailableRepeatsInterruptedCallsAndStopsAtOtherErrors) {
  // Scripted calls: interrupted, two bytes, then the error or the end.
  struct Case {
    const char* name;
    int lastError;  // 0: the last call reports the end of the file
  };
  for (const Case& c : {Case{"end", 0}, Case{"error", ECONNRESET}}) {
    SCOPED_TRACE(c.name);
    int call = 0;
    auto readOnce = [&](char* at, std::size_t) -> ssize_t {
      switch (call++) {
        case 0:
          errno = EINTR;
          return -1;
        case 1:
          at[0] = 'x';
          at[1] = 'y';
          return 2;
        default:
          if (c.lastError == 0) return 0;
          errno = c.lastError;
          return -1;
      }
    };
    char buffer[8];
    std::size_t done = 0;
    Result<ReadStop, SystemError> stop = readAvailable(buffer, sizeof buffer, done, readOnce);
    EXPECT_EQ(call, 3);
    EXPECT_EQ(done, 2u);
    if (c.lastError == 0) {
      ASSERT_TRUE(stop.ok());
      EXPECT_EQ(stop.value(), ReadStop::endOfFile);
    } else {
      ASSERT_FALSE(stop.ok());
      EXPECT_EQ(stop.error().code, c.lastError);
    }
  }
}

// The calls that are not reads or writes: repeated while interrupted, and
// given back as they came otherwise (0 and a positive result alike, or -1
// with the errno of the error).
TEST(IoTest, RetryInterruptedRepeatsOnlyInterruptedCalls) {
  struct Case {
    const char* name;
    int interruptions;
    int result;  // of the call after them
    int error;   // its errno when it is -1
  };
  for (const Case& c :
       {Case{"done at once", 0, 0, 0}, Case{"done after two", 2, 0, 0},
        Case{"a pid after one", 1, 4242, 0}, Case{"another error after one", 1, -1, ECHILD}}) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    const int result = retryInterrupted([&] {
      if (calls++ < c.interruptions) {
        errno = EINTR;
        return -1;
      }
      errno = c.error;
      return c.result;
    });
    const int error = errno;
    EXPECT_EQ(calls, c.interruptions + 1);
    EXPECT_EQ(result, c.result);
    if (c.result == -1) {
      EXPECT_EQ(error, c.error);
    }
  }
}

// A writer to a full pipe stops when the pipe takes no more, and goes on
// from there once the reader made room: every byte arrives once, in order.
TEST(IoTest, WriteAvailableResumesWhereItStopped) {
  Pipe pipe;
  ASSERT_EQ(fcntl(pipe.write.get(), F_SETFL, O_NONBLOCK), 0);
  ASSERT_EQ(fcntl(pipe.read.get(), F_SETFL, O_NONBLOCK), 0);
  auto writeOnce = [&](const char* at, std::size_t n) { return ::write(pipe.write.get(), at, n); };
  auto readOnce = [&](char* at, std::size_t n) { return ::read(pipe.read.get(), at, n); };
  std::string received(kLarge.size(), '\0');
  std::size_t written = 0;
  std::size_t read = 0;
  int blocked = 0;
  for (;;) {
    Result<WriteStop, SystemError> stop =
        writeAvailable(kLarge.data(), kLarge.size(), written, writeOnce);
    ASSERT_TRUE(stop.ok());
    if (stop.value() == WriteStop::all) break;
    ++blocked;
    ASSERT_TRUE(readAvailable(received.data(), received.size(), read, readOnce).ok());
  }
  pipe.write.reset();
  Result<ReadStop, SystemError> end =
      readAvailable(received.data(), received.size(), read, readOnce);
  ASSERT_TRUE(end.ok());
  EXPECT_GT(blocked, 0) << "the pipe took everything at once";
  EXPECT_EQ(written, kLarge.size());
  EXPECT_EQ(read, kLarge.size());
  EXPECT_TRUE(received == kLarge);

  // A pipe without a reader fails with EPIPE once SIGPIPE is ignored.
  Pipe closed;
  closed.read.reset();
  signal(SIGPIPE, SIG_IGN);
  std::size_t done = 0;
  Result<WriteStop, SystemError> stop = writeAvailable(
      "x", 1, done,
      [&](const char* at, std::size_t n) { return ::write(closed.write.get(), at, n); });
  ASSERT_FALSE(stop.ok());
  EXPECT_EQ(stop.error().code, EPIPE);
}

// Reads at an offset, up to the end of the file, and leaves the position
// where it was for the reads that follow.
TEST(IoTest, PreadFullReadsFromItsOffsetToTheEnd) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const int fd = fileno(file);
  ASSERT_TRUE(writeAll(fd, kLarge).ok());
  ASSERT_EQ(lseek(fd, 3, SEEK_SET), 3);

  std::string buffer(100, '\0');
  Result<std::size_t, SystemError> read = preadFull(fd, buffer.data(), buffer.size(), 1000);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), 100u);
  EXPECT_EQ(buffer, kLarge.substr(1000, 100));

  const auto nearEnd = static_cast<off_t>(kLarge.size() - 10);
  read = preadFull(fd, buffer.data(), buffer.size(), nearEnd);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), 10u);
  EXPECT_EQ(buffer.substr(0, 10), kLarge.substr(kLarge.size() - 10));
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 3);
  std::fclose(file);

  read = preadFull(-1, buffer.data(), 1, 0);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, EBADF);
}

TEST(IoTest, WaitForEventsTellsWhatIsReadyOrThatTheTimePassed) {
  Pipe pipe;
  Result<short, SystemError> ready = waitForEvents(pipe.read.get(), POLLIN, {});
  ASSERT_TRUE(ready.ok());
  EXPECT_EQ(ready.value(), 0);

  ASSERT_TRUE(writeAll(pipe.write.get(), "x").ok());
  ready = waitForEvents(pipe.read.get(), POLLIN, std::chrono::milliseconds(-1));
  ASSERT_TRUE(ready.ok());
  EXPECT_EQ(ready.value(), POLLIN);

  pipe.write.reset();
  pollfd fds[2] = {{pipe.read.get(), POLLIN, 0}, {-1, POLLIN, 0}};
  Result<int, SystemError> count = pollReady(fds, std::chrono::milliseconds(10));
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(count.value(), 1);
  EXPECT_NE(fds[0].revents & POLLIN, 0);
  EXPECT_EQ(fds[1].revents, 0);
}

// A signal that lands while the wait goes on does not end it: the wait goes
// on until the descriptor is ready.
TEST(IoTest, WaitForEventsOutlastsASignal) {
  struct sigaction handler {};
  handler.sa_handler = [](int) {};
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &handler, &previous), 0);  // without SA_RESTART
  Pipe pipe;
  Result<short, SystemError> ready = SystemError{0};
  std::thread waiter(
      [&] { ready = waitForEvents(pipe.read.get(), POLLIN, std::chrono::milliseconds(-1)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  pthread_kill(waiter.native_handle(), SIGUSR1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(writeAll(pipe.write.get(), "x").ok());
  waiter.join();
  sigaction(SIGUSR1, &previous, nullptr);
  ASSERT_TRUE(ready.ok()) << "error " << ready.error().code;
  EXPECT_EQ(ready.value(), POLLIN);
}

}  // namespace
}  // namespace orvane
