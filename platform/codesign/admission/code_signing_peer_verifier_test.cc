// SPDX-License-Identifier: Apache-2.0
#include "platform/codesign/admission/code_signing_peer_verifier.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/codesign/admission/admission_test_support.h"
#include "platform/codesign/admission/peer.h"
#include "platform/codesign/signature/code_directory.h"
#include "platform/codesign/signature/content_digest_test_support.h"
#include "platform/codesign/signature/file_bytes.h"
#include "platform/codesign/signature/signature_check.h"
#include "platform/codesign/signature/signature_test_support.h"
#include "platform/codesign/signature/signature_writer.h"
#include "platform/codesign/signature/signed_file.h"

namespace orvane::codesign {
namespace {

namespace fs = std::filesystem;

const std::string kTeam = ORVANE_TEST_TEAM_IDENTIFIER;
const std::string kIdentifier = "com.orvane.Orvane";
const std::string kRequirement = "anchor apple generic and identifier \"" + kIdentifier +
                                 "\" and certificate leaf[subject.OU] = \"" + kTeam + "\"";

std::string pkiFile(const std::string& name) {
  return readWholeFile(std::string(ORVANE_TEST_PKI_DIR) + "/" + name).value();
}

std::string signedAs(const std::string& content, const std::string& identity,
                     const std::string& identifier = kIdentifier) {
  SigningRequest request;
  request.identifier = identifier;
  request.keyPem = pkiFile(identity + "leaf.key");
  request.chainPem = pkiFile(identity + "chain.pem");
  return signCode(content, request).value();
}

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
// The group the tests' verifiers take as the client's; nobody's is 65534.
constexpr gid_t kClientGroup = 65533;

// A listening socket in a fresh directory, probe copies beside it, and the
// child processes the test starts (killed and reaped at the end).
class PeerAdmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvane-admission-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    chmod(directory_.c_str(), 0755);  // a peer may run as another user

    socketPath_ = directory_ + "/service";
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath_.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener_, 8), 0);
    chmod(socketPath_.c_str(), 0777);
    probe_ = readWholeFile(std::string(ORVANE_TEST_PEER_PROBE)).value();
    auto anchors = TrustAnchors::fromPem(pkiFile("anchor.pem"));
    verifier_.emplace(std::move(anchors).value(), kClientGroup);
  }

  void TearDown() override {
    for (pid_t pid : children_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    for (int fd : connections_) close(fd);
    close(listener_);
    fs::remove_all(directory_);
  }

  std::string install(const std::string& name, const std::string& bytes) {
    std::string path = directory_ + "/" + name;
    EXPECT_TRUE(replaceFileAtomically(path, bytes, 0755).ok());
    return path;
  }

  // Starts `program` with the given probe arguments and accepts its connection.
  int connectFrom(const std::string& program, std::vector<std::string> arguments, uid_t uid = 0) {
    arguments.insert(arguments.begin(), {program, socketPath_});
    pid_t pid = fork();
    if (pid == 0) {
      if (uid != 0 && (setgroups(0, nullptr) != 0 || setresgid(kNogroup, kNogroup, kNogroup) != 0 ||
                       setresuid(uid, uid, uid) != 0)) {
        _exit(126);
      }
      std::vector<char*> argv;
      for (auto& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    // A failed fork must not reach TearDown's kill(): kill(-1) signals every
    // process this root test may signal.
    if (pid < 0) {
      ADD_FAILURE() << "fork: " << std::strerror(errno);
      return -1;
    }
    children_.push_back(pid);
    int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    connections_.push_back(connection);
    return connection;
  }

  // A peer with a long list of mappings: a child of this test that maps
  // `mappings` pages whose protections alternate, so that no two merge, then
  // takes the given ids and connects. They lie below its executable, so the
  // list names them first and a search of it for the executable reads them
  // all.
  int connectWithMappings(int mappings, uid_t uid, gid_t group) {
    pid_t pid = fork();
    if (pid == 0) {
      const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
      void* low = reinterpret_cast<void*>(std::uintptr_t{1} << 28);
      auto* base =
          static_cast<char*>(mmap(low, page * static_cast<std::size_t>(mappings), PROT_READ,
                                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0));
      if (base == MAP_FAILED) _exit(125);
      for (int i = 1; i < mappings; i += 2) {
        if (mprotect(base + page * static_cast<std::size_t>(i), page, PROT_NONE) != 0) _exit(125);
      }
      if (setgroups(0, nullptr) != 0 || setresgid(group, group, group) != 0 ||
          setresuid(uid, uid, uid) != 0) {
        _exit(126);
      }
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, socketPath_.c_str(), sizeof address.sun_path - 1);
      if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        _exit(127);
      }
      char byte = 0;
      while (read(fd, &byte, 1) > 0) {
      }
      _exit(0);
    }
    if (pid < 0) return -1;
    children_.push_back(pid);
    // A child that failed never connects: fail rather than wait for good.
    pollfd waiting{listener_, POLLIN, 0};
    if (poll(&waiting, 1, 60'000) != 1) return -1;
    int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    connections_.push_back(connection);
    return connection;
  }

  const TrustAnchors& verifierAnchors() {
    if (!anchors_) {
      anchors_.emplace(TrustAnchors::fromPem(pkiFile("anchor.pem")).value());
    }
    return *anchors_;
  }
  std::string unsignedProbe() { return install("unsigned", probe_); }

  // Reads `requirement` as the helper does where it starts (an unreadable
  // text admits nobody), then admits against it.
  Result<std::unique_ptr<AdmittedPeer>> admit(int connection,
                                              std::string_view requirement = kRequirement) {
    auto parsed = readRequirement(requirement);
    if (!parsed) return parsed.error();
    return verifier_->admit(connection, parsed.value());
  }

  // Polls, since the peer's exec or exit happens on its own schedule.
  static bool eventuallyRefused(AdmittedPeer& peer) {
    for (int i = 0; i < 500; ++i) {
      if (!peer.recheck().ok()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::string directory_;
  std::string socketPath_;
  int listener_ = -1;
  std::string probe_;
  std::optional<CodeSigningPeerVerifier> verifier_;
  std::optional<TrustAnchors> anchors_;
  std::vector<pid_t> children_;
  std::vector<int> connections_;
};

// The start time names the process for the authorization service; a name
// the process chose must not shift which field is read.
TEST(PeerStartTimeTest, ReadsTheTwentySecondFieldAfterTheLastParenthesis) {
  const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 424242 19 20 21\n";
  struct Case {
    std::string stat;
    std::optional<std::uint64_t> started;
  };
  for (const Case& c : std::vector<Case>{
           {"123 (orvanectl)" + tail, 424242},
           {"123 (a) 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 99)" + tail, 424242},
           {"123 (two words ( ) x)" + tail, 424242},
           {"123 (orvanectl) S 1 2 3", std::nullopt},
           {"123 orvanectl" + tail, std::nullopt},
           {"123 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 -1 19\n", std::nullopt},
       }) {
    EXPECT_EQ(startTimeInStat(c.stat), c.started) << c.stat;
  }
}

TEST_F(PeerAdmissionTest, AdmitsOnlyARightlySignedExecutable) {
  const std::string good = signedAs(probe_, "");
  const std::string otherProgram = probe_ + std::string(64, '\0');
  const std::string otherSigned = signedAs(otherProgram, "");
  std::string changed = good;
  changed[100] = static_cast<char>(changed[100] ^ 0x01);
  struct Case {
    const char* name;
    std::string bytes;
    bool admitted;
  };
  const Case cases[] = {
      {"signed right", good, true},
      {"unsigned", probe_, false},
      {"signed under another anchor", signedAs(probe_, "other-"), false},
      {"other identifier", signedAs(probe_, "", "com.orvane.Other"), false},
      {"leaf of another team", signedAs(probe_, "wrong-team-"), false},
      {"one byte changed after signing", changed, false},
      {"trailer truncated", good.substr(0, good.size() - 1), false},
      {"another binary's signature appended", probe_ + otherSigned.substr(otherProgram.size()),
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string program = install("probe" + std::to_string(n++), c.bytes);
    int connection = connectFrom(program, {"hold"});
    auto admitted = admit(connection);
    EXPECT_EQ(admitted.ok(), c.admitted)
        << c.name << ": " << (!admitted.ok() ? admitted.error().reason : "");
  }
}

// A peer can make its list of mappings long (here longer than the most of it
// admission reads), so a peer that the checks of its credentials and status
// refuse must be refused before that list is read: at accept, with nothing
// of its /proc read, when the kernel's credentials lack the client group.
TEST_F(PeerAdmissionTest, PeerWithManyMappingsIsRefusedBeforeTheyAreRead) {
  constexpr int kMappings = 30000;
  constexpr std::uint64_t kStatusAtMost = 64 * 1024;
  struct Case {
    const char* name;
    gid_t group;
    const char* reason;
    bool considered;  // by the kernel's credentials alone, as at accept
  };
  const Case cases[] = {
      {"without the client group", kNogroup, "the peer is neither root nor of the client group",
       false},
      {"with the client group as its real group (no set-group-ID exec)", kClientGroup,
       "the peer does not run as the set-group-ID client", true},
  };
  for (const Case& c : cases) {
    const int connection = connectWithMappings(kMappings, kNobody, c.group);
    ASSERT_GE(connection, 0) << c.name;
    const pid_t child = children_.back();
    std::ifstream mapsFile("/proc/" + std::to_string(child) + "/maps");
    const std::string maps((std::istreambuf_iterator<char>(mapsFile)),
                           std::istreambuf_iterator<char>());
    ASSERT_GT(maps.size(), std::size_t{1} << 20) << c.name << ": the peer's mappings are short";
    ASSERT_TRUE(maps.starts_with("10000000-")) << c.name << ": they do not come first";

    EXPECT_EQ(verifier_->considers({child, kNobody, c.group}), c.considered) << c.name;
    const std::uint64_t before = detail::peerProcBytesRead();
    auto admitted = admit(connection);
    const std::uint64_t read = detail::peerProcBytesRead() - before;
    ASSERT_FALSE(admitted.ok()) << c.name;
    EXPECT_EQ(admitted.error().reason, c.reason) << c.name;
    if (c.considered) {
      EXPECT_GT(read, 0u) << c.name << ": its status is read";
      EXPECT_LT(read, kStatusAtMost) << c.name << ": its mappings were read";
    } else {
      EXPECT_EQ(read, 0u) << c.name << ": its /proc was read";
    }
  }
}

TEST_F(PeerAdmissionTest, PeerThatExecsOtherCodeIsCutOff) {
  const std::string program = install("probe", signedAs(probe_, ""));
  int connection = connectFrom(program, {"exec", "/bin/sleep", "30"});
  auto admitted = admit(connection);
  ASSERT_TRUE(admitted.ok()) << admitted.error().reason;
  auto& peer = *admitted.value();
  EXPECT_TRUE(peer.recheck().ok());
  ASSERT_EQ(write(connection, "g", 1), 1);
  EXPECT_TRUE(eventuallyRefused(peer));
}

// A running executable cannot be written, but one its process has left can:
// the peer execs a shell that changes the admitted file and then runs it
// again, under the same pid and from the same inode. The changed file is not
// the one that was verified.
TEST_F(PeerAdmissionTest, PeerThatChangesItsExecutableAndRunsItAgainIsCutOff) {
  const std::string program = install("probe", signedAs(probe_, ""));
  int connection = connectFrom(
      program, {"exec", "/bin/sh", "-c",
                "printf x >> " + program + " && exec " + program + " " + socketPath_ + " hold"});
  auto admitted = admit(connection);
  ASSERT_TRUE(admitted.ok()) << admitted.error().reason;
  auto& peer = *admitted.value();
  const auto signedSize = fs::file_size(program);
  ASSERT_EQ(write(connection, "g", 1), 1);
  // Back in the same file once it has grown by the byte the shell appended.
  const std::string exe = "/proc/" + std::to_string(children_.back()) + "/exe";
  std::error_code ignored;
  for (int i = 0; i < 1000 && !(fs::read_symlink(exe, ignored) == program &&
                                fs::file_size(program, ignored) == signedSize + 1);
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(fs::read_symlink(exe, ignored), program);
  EXPECT_FALSE(peer.recheck().ok());
}

TEST_F(PeerAdmissionTest, PeerThatEndsIsCutOff) {
  const std::string program = install("probe", signedAs(probe_, ""));
  int connection = connectFrom(program, {"hold"});
  auto admitted = admit(connection);
  ASSERT_TRUE(admitted.ok());
  kill(children_.back(), SIGKILL);
  waitpid(children_.back(), nullptr, 0);
  children_.pop_back();
  EXPECT_FALSE(admitted.value()->recheck().ok());
}

TEST_F(PeerAdmissionTest, TracedPeerIsRefusedAndCutOff) {
  const std::string program = install("probe", signedAs(probe_, ""));
  int traced = connectFrom(program, {"hold"});
  ASSERT_EQ(ptrace(PTRACE_SEIZE, children_.back(), nullptr, nullptr), 0);
  EXPECT_FALSE(admit(traced).ok());

  int later = connectFrom(program, {"hold"});
  auto admitted = admit(later);
  ASSERT_TRUE(admitted.ok());
  ASSERT_EQ(ptrace(PTRACE_SEIZE, children_.back(), nullptr, nullptr), 0);
  EXPECT_FALSE(admitted.value()->recheck().ok());
}

// A peer that is not root must be the secure-exec client: its effective
// group at connect the client group (refused on that alone), its file
// root's, unwritable by others and set-group-ID to that group, its
// effective group taken from that file at exec (so the loader ignored
// LD_PRELOAD and the like), and not dumpable (so its user cannot write its
// memory). A signed copy without the group bit runs code injected by its
// user, which may make the process undumpable itself; one set-group-ID to
// another group is any user's own set-group-ID program.
TEST_F(PeerAdmissionTest, PeerThatIsNotRootMustRunSetGroupIdAndUndumpable) {
  constexpr gid_t kOtherGroup = 65532;
  struct Case {
    const char* name;
    std::optional<gid_t> setGroupId;
    const char* mode;
    bool admitted;
    uid_t owner = 0;
    mode_t permissions = 02755;
  };
  const Case cases[] = {
      {"set-group-ID to the client group", kClientGroup, "hold", true},
      {"set-group-ID to another group", kOtherGroup, "hold", false},
      {"set-group-ID to the client group, owned by a user", kClientGroup, "hold", false, kNobody},
      {"set-group-ID to the client group, writable by it", kClientGroup, "hold", false, 0, 02775},
      {"no group bit", std::nullopt, "hold", false},
      {"no group bit, made itself undumpable", std::nullopt, "undumpable", false},
      {"set-group-ID to its own group (no secure exec)", kNogroup, "hold", false},
      {"set-group-ID, made itself dumpable again", kClientGroup, "dumpable", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string program = install("client" + std::to_string(n++), signedAs(probe_, ""));
    if (c.setGroupId) {
      ASSERT_EQ(chown(program.c_str(), c.owner, *c.setGroupId), 0);
      ASSERT_EQ(chmod(program.c_str(), c.permissions), 0);
    }
    auto admitted = admit(connectFrom(program, {c.mode}, kNobody));
    EXPECT_EQ(admitted.ok(), c.admitted)
        << c.name << ": " << (!admitted.ok() ? admitted.error().reason : "");
  }
}

// CPU time a process has used, in clock ticks.
long cpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stol(field);  // utime, stime
  }
  return ticks;
}

// Once the peer has exited, nothing stops its owner from cutting its file
// short while the helper is still reading it. That must refuse the peer, not
// bring the helper down (reading a mapping past the file's new end raises
// SIGBUS). The admission runs in a child so that a crash shows as its status.
TEST_F(PeerAdmissionTest, ExecutableCutShortWhileVerifiedIsRefusedWithoutACrash) {
  // A rightly signed runnable file, large enough that hashing its content
  // (which comes after every check of its signature) takes a while.
  const std::string file = signedAs(probe_ + std::string(std::size_t{256} << 20, '\0'), "");
  const std::string program = install("large", file);
  int connection = connectFrom(program, {"hold"});

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t verifier = fork();
  if (verifier == 0) {
    (void)!write(ready[1], "r", 1);
    _exit(!admit(connection).ok() ? 0 : 1);
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  close(ready[1]);
  // Well into the hashing: let the peer go and cut its file short.
  const long start = cpuTicks(verifier);
  for (int i = 0; i < 5000 && cpuTicks(verifier) < start + 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(children_.back(), SIGKILL);
  waitpid(children_.back(), nullptr, 0);
  children_.pop_back();
  ASSERT_EQ(truncate(program.c_str(), 0), 0);

  int status = 0;
  ASSERT_EQ(waitpid(verifier, &status, 0), verifier);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? std::string("killed by ") + strsignal(WTERMSIG(status))
                              : "admitted");
}

// The client's side: the helper must be root, and its executable must satisfy
// the requirement wherever the client may read it.
TEST_F(PeerAdmissionTest, ClientTrustsOnlyARootHelperThatSatisfiesTheRequirement) {
  const std::string helperRequirement = "anchor apple generic and identifier \"" + kIdentifier +
                                        ".helper\" and certificate leaf[subject.OU] = \"" + kTeam +
                                        "\"";
  const std::string helper = install("helper", signedAs(probe_, "", kIdentifier + ".helper"));
  const std::string client = install("client", signedAs(probe_, ""));
  const auto& anchors = verifierAnchors();
  auto trusted = [&](int connection) {
    return checkHelperPeer(connection, helperRequirement, anchors).ok();
  };
  EXPECT_TRUE(trusted(connectFrom(helper, {"hold"})));
  EXPECT_FALSE(trusted(connectFrom(client, {"hold"}))) << "root, but not the helper's signature";
  EXPECT_FALSE(trusted(connectFrom(unsignedProbe(), {"hold"}))) << "root, unsigned";
  EXPECT_FALSE(trusted(connectFrom(helper, {"hold"}, kNobody))) << "signed, but not root";
  EXPECT_FALSE(checkHelperPeer(connectFrom(helper, {"hold"}), "identifier", anchors).ok())
      << "unreadable requirement";

  // A client that is not root cannot read a root helper's executable: the
  // root identity is all it can check, and it must suffice.
  int unsignedRoot = connectFrom(unsignedProbe(), {"hold"});
  pid_t checker = fork();
  if (checker == 0) {
    if (setresuid(kNobody, kNobody, kNobody) != 0) _exit(2);
    _exit(checkHelperPeer(unsignedRoot, helperRequirement, anchors).ok() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(checker, &status, 0), checker);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A record kept in memory, as the client's file (whose format its own test
// covers) keeps it across runs. The wall clock an hour ahead: files
// installed just now count as settled.
class RecordInMemory final : public HelperRecord {
 public:
  std::optional<FileIdentity> eligibleIdentity(int fd) const override {
    return eligibleFileIdentity(fd, std::chrono::system_clock::now() + std::chrono::hours(1));
  }
  bool vouchesFor(const FileIdentity& identity, std::string_view requirement) const override {
    return std::find(entries_.begin(), entries_.end(),
                     std::make_pair(identity, std::string(requirement))) != entries_.end();
  }
  void remember(const FileIdentity& identity, std::string_view requirement) const override {
    entries_.emplace_back(identity, std::string(requirement));
  }

 private:
  mutable std::vector<std::pair<FileIdentity, std::string>> entries_;
};

// A root client keeps a record of the helper file it verified, so that its
// next run does not hash it again; the record vouches for that file and
// requirement only.
TEST_F(PeerAdmissionTest, RootClientsRecordSparesOnlyTheHelperFileItVerified) {
  const std::string helperRequirement = "anchor apple generic and identifier \"" + kIdentifier +
                                        ".helper\" and certificate leaf[subject.OU] = \"" + kTeam +
                                        "\"";
  const std::string signedHelper = signedAs(probe_, "", kIdentifier + ".helper");
  const std::string helper = install("helper", signedHelper);
  const RecordInMemory record;
  auto trusted = [&](std::string_view requirement = {}) {
    return checkHelperPeer(connectFrom(helper, {"hold"}),
                           requirement.empty() ? helperRequirement : requirement, verifierAnchors(),
                           record)
        .ok();
  };
  auto stopPeers = [&] {
    for (pid_t pid : children_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    children_.clear();
  };

  const auto start = detail::contentBytesHashed();
  ASSERT_TRUE(trusted());
  const auto afterFirst = detail::contentBytesHashed();
  EXPECT_GT(afterFirst, start);
  EXPECT_TRUE(trusted());
  EXPECT_EQ(detail::contentBytesHashed(), afterFirst) << "the record vouched";
  EXPECT_FALSE(trusted("anchor apple generic and identifier \"com.orvane.Other\""))
      << "another requirement is checked in full";

  stopPeers();  // a running executable cannot be replaced in place
  install("helper", probe_);
  EXPECT_FALSE(trusted()) << "replaced by an unsigned file";
  stopPeers();
  install("helper", signedHelper);
  EXPECT_TRUE(trusted()) << "a new file, verified in full";
  const auto second = detail::contentBytesHashed();
  EXPECT_TRUE(trusted());
  EXPECT_EQ(detail::contentBytesHashed(), second) << "and then recorded";
  stopPeers();
}

// The verifier keeps its own mounts between admissions; a mount or an unmount
// in its namespace after that must count at the next admission. A client on
// a file system mounted since is admitted; one whose file system was taken
// out of the namespace (still alive: the client runs from it) is refused.
TEST_F(PeerAdmissionTest, MountsChangedBetweenAdmissionsCount) {
  const std::string good = signedAs(probe_, "");
  const std::string mountPoint = directory_ + "/mounted";
  ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
  const std::string answer = test::inPrivateMountNamespace([&]() -> std::string {
    verifier_.emplace(verifierAnchors(), kClientGroup);
    auto refusal = [&](const std::string& program) -> std::string {
      auto admitted = admit(connectFrom(program, {"hold"}));
      return admitted.ok() ? "" : admitted.error().reason;
    };
    std::string outcome = [&]() -> std::string {
      if (auto why = refusal(install("probe", good)); !why.empty())
        return "refused at first: " + why;
      if (mount("orvane-test", mountPoint.c_str(), "tmpfs", 0, "mode=755") != 0) {
        return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      }
      const std::string program = install("mounted/probe", good);
      if (auto why = refusal(program); !why.empty()) {
        return "refused from a file system mounted since the last admission: " + why;
      }
      const int later = connectFrom(program, {"hold"});
      if (umount2(mountPoint.c_str(), MNT_DETACH) != 0) {
        return std::string("cannot unmount the tmpfs: ") + std::strerror(errno);
      }
      if (admit(later).ok()) {
        return "admitted from a file system no longer mounted";
      }
      return "";
    }();
    for (pid_t pid : children_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    return outcome;
  });
  EXPECT_EQ(answer, "");
}

// Admission through a cache that sees the test's fresh files as settled. A
// remembered file is not hashed again; any change to it or another file in
// its place is verified in full again, a file a user may change is refused,
// and a cache never admits what the full check refuses.
TEST_F(PeerAdmissionTest, CacheSparesOnlyTheFileItVerified) {
  auto cache = std::make_shared<VerifiedCodeCache>(
      VerifiedCodeCache::kDefaultCapacity,
      [] { return std::chrono::system_clock::now() + std::chrono::hours(1); },
      [] { return std::chrono::steady_clock::now(); });
  verifier_.emplace(verifierAnchors(), kClientGroup, cache);
  const std::string good = signedAs(probe_, "");
  auto admitsFrom = [&](const std::string& program, std::string_view requirement = kRequirement) {
    return admit(connectFrom(program, {"hold"}), requirement).ok();
  };
  auto stopPeers = [&] {
    for (pid_t pid : children_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    children_.clear();
  };

  const std::string program = install("probe", good);
  const auto start = detail::contentBytesHashed();
  ASSERT_TRUE(admitsFrom(program));
  const auto afterFirst = detail::contentBytesHashed();
  EXPECT_GT(afterFirst, start);
  EXPECT_TRUE(admitsFrom(program));
  EXPECT_FALSE(admitsFrom(program, "anchor apple generic and identifier \"com.orvane.Other\""))
      << "the remembered facts still meet each connection's requirement";
  EXPECT_EQ(detail::contentBytesHashed(), afterFirst) << "remembered, so not hashed again";

  std::string oneByteOther = good;
  oneByteOther[100] = static_cast<char>(oneByteOther[100] ^ 0x01);
  const std::string otherSigned = signedAs(probe_ + std::string(64, '\0'), "");
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
    bool admitted;
    bool rememberedAgain;  // once verified in full after the change
  };
  const Case cases[] = {
      {"one byte changed in place",
       [&](const std::string& path) {
         const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
         ASSERT_EQ(pwrite(fd, oneByteOther.data() + 100, 1, 100), 1);
         close(fd);
       },
       false, false},
      {"a byte appended in place",
       [&](const std::string& path) {
         const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
         ASSERT_EQ(write(fd, "x", 1), 1);
         close(fd);
       },
       false, false},
      {"replaced by another signed file",
       [&](const std::string& path) { install(fs::path(path).filename().string(), otherSigned); },
       true, true},
      {"replaced by an unsigned file",
       [&](const std::string& path) { install(fs::path(path).filename().string(), probe_); }, false,
       false},
      {"given to a user",
       [&](const std::string& path) { ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0); }, false,
       false},
      {"made writable by its group",
       [&](const std::string& path) { ASSERT_EQ(chmod(path.c_str(), 0775), 0); }, false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = install("changed" + std::to_string(n++), good);
    ASSERT_TRUE(admitsFrom(path)) << c.name;
    stopPeers();  // a running executable cannot be written
    c.change(path);
    const auto before = detail::contentBytesHashed();
    EXPECT_EQ(admitsFrom(path), c.admitted) << c.name;
    if (c.admitted) {
      EXPECT_GT(detail::contentBytesHashed(), before) << c.name << ": verified again";
      const auto second = detail::contentBytesHashed();
      EXPECT_TRUE(admitsFrom(path)) << c.name;
      EXPECT_EQ(detail::contentBytesHashed() == second, c.rememberedAgain) << c.name;
    } else {
      EXPECT_FALSE(admitsFrom(path)) << c.name << ", asked again";
    }
    stopPeers();
  }
}

}  // namespace
}  // namespace orvane::codesign
