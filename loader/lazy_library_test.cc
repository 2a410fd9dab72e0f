// SPDX-License-Identifier: Apache-2.0
#include "loader/lazy_library.h"

#include "loader/loader_test_support.h"

#include <execinfo.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

// The test target's functions, reached through stand-ins: this test links
// the stand-ins, not the library.
extern "C" {
long lazyTargetSum(long a, long b, long c, long d, long e, long f, long g, long h);
double lazyTargetMix(int a, double x0, double x1, double x2, double x3, double x4, double x5,
                     double x6, double x7, double x8, long b);
int lazyTargetFormat(char* out, unsigned long size, const char* format, ...);
long lazyTargetSquare(long x);
int lazyTargetLoadTrace(void*** frames);
long lazyReentryTwice(long x);
}

namespace orvane::loader {
namespace {

using test::lazyLibraryOpened;

constexpr const char* kTarget = "liborvane_lazy_test_target.so";

bool mapped(const std::string& soname) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.ends_with("/" + soname)) return true;
  }
  return false;
}

// One test, in order: nothing else in this program may call the target
// first.
TEST(LazyLibrary, OpensAtTheFirstCallAndHandsEveryArgumentOn) {
  ASSERT_FALSE(lazyLibraryOpened(kTarget));
  ASSERT_FALSE(mapped(kTarget));
  // Our own stack, below this function: the target's constructor must see it
  // through the binder.
  void* ours[64];
  ASSERT_GE(backtrace(ours, 64), 2);

  // Eight integers: six in registers, two on the stack.
  EXPECT_EQ(lazyTargetSum(1, 2, 3, 4, 5, 6, 7, 8), 204);
  EXPECT_TRUE(lazyLibraryOpened(kTarget));
  EXPECT_TRUE(mapped(kTarget));

  // The constructor ran inside the first call; an unwinder walks from there
  // through the binder's frame to this function's caller.
  void** theirs = nullptr;
  const int depth = lazyTargetLoadTrace(&theirs);
  EXPECT_NE(std::find(theirs, theirs + depth, ours[1]), theirs + depth)
      << "the unwinder stopped at the binder";

  // Eight vector registers and one double on the stack, integers between.
  EXPECT_DOUBLE_EQ(lazyTargetMix(1, 0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 10), 273.5);
  // A variadic call: %al counts the vector registers used.
  char text[64];
  EXPECT_EQ(lazyTargetFormat(text, sizeof text, "%ld %.2f %s %.1f", 42L, 2.25, "x", -1.5), 14);
  EXPECT_STREQ(text, "42 2.25 x -1.5");

  // Bound now: the same answers without the binder.
  EXPECT_EQ(lazyTargetSum(8, 7, 6, 5, 4, 3, 2, 1), 120);
  EXPECT_EQ(lazyTargetFormat(text, sizeof text, "%d", 7), 1);
}

TEST(LazyLibrary, ManyThreadsMayMakeTheFirstCallTogether) {
  std::vector<long> results(8, 0);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back(
        [&results, i] { results[i] = lazyTargetSquare(static_cast<long>(i) + 3); });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i], static_cast<long>((i + 3) * (i + 3)));
  }
}

TEST(LazyLibraryDeathTest, AMissingLibraryOrFunctionEndsTheProcessAsTheLoaderWould) {
  void* slot = nullptr;
  EXPECT_EXIT(orvane_lazy_library_resolve(&slot, "f", "liborvane-not-there.so.9"),
              testing::ExitedWithCode(127), "cannot load liborvane-not-there.so.9");
  EXPECT_EXIT(orvane_lazy_library_resolve(&slot, "lazyTargetNotThere", kTarget),
              testing::ExitedWithCode(127), "cannot find a function of .*: lazyTargetNotThere");
}

TEST(LazyLibraryDeathTest, AFirstCallWhileThisThreadLoadsALibraryEndsTheProcess) {
  EXPECT_EXIT(lazyReentryTwice(2), testing::ExitedWithCode(127),
              "cannot call a function of liborvane_lazy_test_target.so: while this thread loads");
}

}  // namespace
}  // namespace orvane::loader
