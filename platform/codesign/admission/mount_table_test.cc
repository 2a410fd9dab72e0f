// SPDX-License-Identifier: Apache-2.0
#include "platform/codesign/admission/mount_table.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/codesign/admission/admission_test_support.h"

namespace orvane::codesign {
namespace {

using ::testing::HasSubstr;

// The helper's own mounts, as a private mount namespace (the service
// manager's protections) shows them: the host's file systems under new ids.
constexpr std::string_view kOurs =
    "1201 1100 8:1 / / ro,relatime master:1 - ext4 /dev/sda1 rw\n"
    "1202 1201 0:25 / /run rw,nosuid shared:5 - tmpfs tmpfs rw,mode=755\n"
    "1203 1201 0:48 /sshfs /mnt/remote rw - fuse.sshfs root@host:/ rw,user_id=0,group_id=0\n"
    "1204 1201 0:52 / /media/user/app rw master:9 - fuse.appimage app "
    "rw,user_id=1000,group_id=1000\n";

TEST(MountTable, ReadsTheFieldsAdmissionNeeds) {
  const std::vector<Mount> mounts = parseMountInfo(
      "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 propagate_from:2 - ext3 /dev/root "
      "rw,errors=continue\n"
      "37 35 0:60 / /x rw - tmpfs  rw,size=4k\n"
      "not a mount line\n"
      "38 35 0:61 / /y rw no-separator tmpfs x rw\n"
      "39 35 0:x / /z rw - tmpfs x rw\n"
      "40 35 0:62 /a\\040b /w rw - overlay overlay rw,lowerdir=/l");
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[0].id, 36u);
  EXPECT_EQ(mounts[0].major, 98u);
  EXPECT_EQ(mounts[0].minor, 0u);
  EXPECT_EQ(mounts[0].fileSystemType, "ext3");
  EXPECT_EQ(mounts[0].superOptions, "rw,errors=continue");
  // An empty source is two spaces in a row; the super options stay in place.
  EXPECT_EQ(mounts[1].superOptions, "rw,size=4k");
  EXPECT_EQ(mounts[2].fileSystemType, "overlay");
  EXPECT_EQ(findMount(mounts, 37), &mounts[1]);
  EXPECT_EQ(findMount(mounts, 99), nullptr);
}

TEST(MountTable, TrustsOnlyFileSystemsOfItsOwnNamespaceNotServedByAUser) {
  const std::vector<Mount> ours = parseMountInfo(kOurs);
  struct Case {
    std::string what;
    std::string peerLine;  // the executable's mount, as the peer's listing shows it
    bool trusted;
  } cases[] = {
      {"the host's root file system under another id", "25 1 8:1 / / rw - ext4 /dev/sda1 rw", true},
      {"a user's bind mount of a host file system", "90 80 8:1 /home/u /mnt rw - ext4 /dev/sda1 rw",
       true},
      {"an overlay a user made in a namespace of their own",
       "91 80 0:77 / /tmp/m rw - overlay overlay rw,lowerdir=/tmp/l,upperdir=/tmp/u", false},
      {"a tmpfs a user made in a namespace of their own", "92 80 0:78 / /tmp/t rw - tmpfs tmpfs rw",
       false},
      {"a FUSE that root serves",
       "93 1 0:48 /sshfs /mnt/remote rw - fuse.sshfs root@host:/ "
       "rw,user_id=0,group_id=0",
       true},
      {"a FUSE that a user serves through fusermount",
       "94 1 0:52 / /media/user/app rw - fuse.appimage app rw,user_id=1000,group_id=1000", false},
      {"a FUSE whose owner is not shown", "95 1 0:52 / /m rw - fuse app rw", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Mount> peer = parseMountInfo(c.peerLine);
    ASSERT_EQ(peer.size(), 1u);
    EXPECT_EQ(checkTrustedMount(peer[0], ours).ok(), c.trusted);
  }
}

// The table kept between admissions follows the namespace: a mount, a
// remount and an unmount made after it was read all show at the next call,
// and without a change the same table is handed out again.
TEST(OwnMounts, FollowsMountsMadeAfterItWasRead) {
  char pattern[] = "/tmp/orvane-mounts-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string directory = pattern;
  const std::string answer = test::inPrivateMountNamespace([&]() -> std::string {
    OwnMounts own;
    auto table = [&own]() -> OwnMounts::Table {
      auto current = own.current();
      return current.ok() ? current.value() : nullptr;
    };
    auto mountOf = [&directory]() -> std::uint64_t {
      struct statx status {};
      if (statx(AT_FDCWD, directory.c_str(), 0, STATX_MNT_ID, &status) != 0) return 0;
      return status.stx_mnt_id;
    };
    const OwnMounts::Table before = table();
    if (!before) return "cannot read the mounts";
    if (table() != before) return "read again without a change";
    const std::uint64_t underneath = mountOf();

    if (mount("orvane-test", directory.c_str(), "tmpfs", 0, "size=64k") != 0) {
      return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    }
    const std::uint64_t id = mountOf();
    if (id == underneath) return "the tmpfs did not cover the directory";
    const OwnMounts::Table mounted = table();
    const Mount* tmpfs = mounted ? findMount(*mounted, id) : nullptr;
    if (tmpfs == nullptr || tmpfs->fileSystemType != "tmpfs") return "a new mount is missed";
    if (!checkTrustedMount(*tmpfs, *mounted).ok()) return "the new file system is not ours";

    if (mount(nullptr, directory.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=64k") != 0) {
      return std::string("cannot remount the tmpfs: ") + std::strerror(errno);
    }
    const OwnMounts::Table remounted = table();
    tmpfs = remounted ? findMount(*remounted, id) : nullptr;
    if (tmpfs == nullptr || tmpfs->superOptions.rfind("ro,", 0) != 0) return "a remount is missed";

    if (umount(directory.c_str()) != 0) {
      return std::string("cannot unmount the tmpfs: ") + std::strerror(errno);
    }
    const OwnMounts::Table unmounted = table();
    if (!unmounted || findMount(*unmounted, id) != nullptr) return "an unmount is missed";
    if (findMount(*unmounted, underneath) == nullptr) return "the mount beneath is lost";
    return "";
  });
  std::filesystem::remove_all(directory);
  EXPECT_EQ(answer, "");
}

// Admissions ask from several threads at once. A poll takes the kernel's mark
// away, so if one caller could see the mark while another still used the old
// table, that other would miss a change: every thread that asks after a
// change must see it. The threads spin, so that they ask at nearly the same
// moment, while one of them reads the mounts again.
TEST(OwnMounts, EveryThreadSeesAChangeMadeBeforeItAsked) {
  char pattern[] = "/tmp/orvane-mounts-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string directory = pattern;
  const std::string answer = test::inPrivateMountNamespace([&]() -> std::string {
    constexpr int kThreads = 2;
    constexpr int kRounds = 100;
    OwnMounts own;
    if (!own.current().ok()) return "cannot read the mounts";
    // Written before `round` moves on: the tmpfs's mount id, and whether it is mounted now.
    std::uint64_t id = 0;
    bool isMounted = false;
    std::atomic<int> round{0};
    std::atomic<int> answered{0};
    std::atomic<int> misses{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int seen = 1; seen <= kRounds; ++seen) {
          while (round.load() < seen) {
          }
          auto current = own.current();
          if (!current || (findMount(*current.value(), id) != nullptr) != isMounted) ++misses;
          ++answered;
        }
      });
    }
    std::string failure;
    for (int next = 1; next <= kRounds; ++next) {
      if (failure.empty() && !isMounted) {
        if (mount("orvane-test", directory.c_str(), "tmpfs", 0, "size=64k") != 0) {
          failure = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        }
        struct statx status {};
        if (statx(AT_FDCWD, directory.c_str(), 0, STATX_MNT_ID, &status) == 0) {
          id = status.stx_mnt_id;
        }
        isMounted = true;
      } else if (failure.empty()) {
        if (umount(directory.c_str()) != 0) {
          failure = std::string("cannot unmount the tmpfs: ") + std::strerror(errno);
        }
        isMounted = false;
      }
      round = next;
      while (answered.load() < next * kThreads) std::this_thread::yield();
    }
    for (std::thread& thread : threads) thread.join();
    if (!failure.empty()) return failure;
    if (misses != 0) return std::to_string(misses.load()) + " answers missed a change";
    return "";
  });
  std::filesystem::remove_all(directory);
  EXPECT_EQ(answer, "");
}

}  // namespace
}  // namespace orvane::codesign
