// SPDX-License-Identifier: Apache-2.0
// Admission by code signature end to end: the real listener and signature
// verifier, and real child processes as peers (signed and unsigned copies of
// a small client, and orvanectl).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/codesign/admission/code_signing_peer_verifier.h"
#include "platform/codesign/signature/code_directory.h"
#include "platform/codesign/signature/content_digest_test_support.h"
#include "platform/codesign/signature/file_bytes.h"
#include "platform/codesign/signature/signature_check.h"
#include "platform/codesign/signature/signature_writer.h"
#include "platform/codesign/signature/signed_file.h"
#include "platform/ipc/ipc_test_support.h"

namespace orvane::ipc {
namespace {

using namespace orvane::ipc::test;
namespace fs = std::filesystem;

const std::string kTeam = ORVANE_TEST_TEAM_IDENTIFIER;
const std::string kApplication = ORVANE_TEST_APPLICATION_IDENTIFIER;
const std::string kClientRequirement = "anchor apple generic and identifier \"" + kApplication +
                                       "\" and certificate leaf[subject.OU] = \"" + kTeam + "\"";
constexpr int kServed = 0;
constexpr int kRefused = 3;
constexpr int kNoNamespaces = 4;
// Tests of the namespace rules fail, never skip, where they cannot run.
constexpr const char* kNeedsNamespaces =
    "this machine does not let an unprivileged user make user namespaces (try `unshare -U true` "
    "as nobody), so the namespace rules of admission are untested here";

std::string readFile(const std::string& path) { return codesign::readWholeFile(path).value(); }

std::string pkiFile(const std::string& name) {
  return readFile(std::string(ORVANE_TEST_PKI_DIR) + "/" + name);
}

std::string signedAs(const std::string& content, const std::string& identity,
                     const std::string& identifier = kApplication) {
  codesign::SigningRequest request;
  request.identifier = identifier;
  request.keyPem = pkiFile(identity + "leaf.key");
  request.chainPem = pkiFile(identity + "chain.pem");
  Result<std::string> signedFile = codesign::signCode(content, request);
  EXPECT_TRUE(signedFile.ok()) << signedFile.error().reason;
  return signedFile ? signedFile.value() : std::string();
}

// The real verifier, held back until the test opens its gate, and recording
// whether it admitted.
class RecordingVerifier final : public codesign::PeerVerifier {
 public:
  // The development anchor, which the tests sign with.
  // No client group: the attackers here run as nobody, and only root's
  // signed programs are to be admitted.
  RecordingVerifier()
      : real_(codesign::TrustAnchors::fromPem(pkiFile("anchor.pem")).value(), std::nullopt) {}
  explicit RecordingVerifier(codesign::TrustAnchors anchors)
      : real_(std::move(anchors), std::nullopt) {}
  Gate gate;
  std::vector<bool> admissions() {
    std::lock_guard lock(mutex_);
    return admissions_;
  }
  bool considers(const codesign::PeerCredentials& credentials) const override {
    return real_.considers(credentials);
  }
  Result<std::unique_ptr<codesign::AdmittedPeer>> admit(
      int connectedSocket, const codesign::Requirement& requirement) override {
    gate.wait();
    auto result = real_.admit(connectedSocket, requirement);
    std::lock_guard lock(mutex_);
    admissions_.push_back(result.ok());
    return result;
  }

 private:
  codesign::CodeSigningPeerVerifier real_;
  std::mutex mutex_;
  std::vector<bool> admissions_;
};

struct Finished {
  int status = -1;
  std::string err;
};

class SignedAdmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    probe = readFile(ORVANE_TEST_ADMISSION_PROBE);
    signedProbe = install("signed-probe", signedAs(probe, ""));
    unsignedProbe = install("unsigned-probe", probe);
  }

  void start(const std::string& requirement = kClientRequirement) {
    listener = std::make_unique<Listener>("svc", verifier, directory.path());
    listener->setDelegate(std::make_shared<ExportingDelegate>(service, readOnce(requirement)));
    ASSERT_TRUE(listener->resume());
  }

  std::string install(const std::string& name, const std::string& bytes) {
    std::string path = directory.path() + "/" + name;
    EXPECT_TRUE(codesign::replaceFileAtomically(path, bytes, 0755).ok());
    return path;
  }

  std::string socketPath() const { return directory.path() + "/svc"; }

  pid_t spawn(std::vector<std::string> argv, int errFd = -1, bool traced = false) {
    pid_t pid = ::fork();
    if (pid == 0) {
      if (errFd >= 0) ::dup2(errFd, STDERR_FILENO);
      if (traced) ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    return pid;
  }

  // Waits for the child; a traced child is let go on at each stop.
  static int wait(pid_t pid) {
    for (;;) {
      int status = 0;
      if (::waitpid(pid, &status, 0) != pid) return -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      int signal = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
      ::ptrace(PTRACE_CONT, pid, nullptr, signal);
    }
  }

  Finished run(std::vector<std::string> argv, bool traced = false) {
    // A traced child stops until waited for, so its output is not collected.
    if (traced) return Finished{wait(spawn(std::move(argv), -1, true)), {}};
    int err[2];
    EXPECT_EQ(::pipe(err), 0);
    pid_t pid = spawn(std::move(argv), err[1]);
    ::close(err[1]);
    Finished finished;
    char buffer[512];
    for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;)
      finished.err.append(buffer, n);
    ::close(err[0]);
    finished.status = wait(pid);
    return finished;
  }

  TemporaryDirectory directory;
  std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
  std::shared_ptr<RecordingVerifier> verifier = std::make_shared<RecordingVerifier>();
  std::unique_ptr<Listener> listener;
  std::string probe;
  std::string signedProbe;
  std::string unsignedProbe;
};

TEST_F(SignedAdmissionTest, ServesOnlyARightlySignedClient) {
  start();
  const std::string good = signedAs(probe, "");
  const std::string otherProgram = probe + std::string(16, '\0');
  const std::string otherSigned = signedAs(otherProgram, "");
  std::string changed = good;
  changed[changed.size() / 2] ^= 0x01;
  struct Case {
    const char* name;
    std::string bytes;
    int status;
  };
  const Case cases[] = {
      {"signed right", good, kServed},
      {"unsigned", probe, kRefused},
      {"signed under another anchor", signedAs(probe, "other-"), kRefused},
      {"right anchor, wrong identifier", signedAs(probe, "", kApplication + ".other"), kRefused},
      {"wrong team OU", signedAs(probe, "wrong-team-"), kRefused},
      {"leaf not for code signing", signedAs(probe, "email-"), kRefused},
      {"one byte changed after signing", changed, kRefused},
      {"trailer truncated", good.substr(0, good.size() - 1), kRefused},
      {"another binary's signature appended", probe + otherSigned.substr(otherProgram.size()),
       kRefused},
  };
  int n = 0;
  std::size_t served = 0;
  for (const auto& c : cases) {
    const std::string program = install("case" + std::to_string(n++), c.bytes);
    EXPECT_EQ(run({program, "request", socketPath()}).status, c.status) << c.name;
    if (c.status == kServed) ++served;
    EXPECT_EQ(service->calls().size(), served) << c.name;
  }
}

TEST_F(SignedAdmissionTest, UnreadableRequirementServesNobody) {
  start("anchor apple generic and identifier \"" + kApplication);
  EXPECT_EQ(run({signedProbe, "request", socketPath()}).status, kRefused);
  EXPECT_TRUE(service->calls().empty());
}

TEST_F(SignedAdmissionTest, TracedClientIsRefused) {
  start();
  EXPECT_EQ(run({signedProbe, "request", socketPath()}, true).status, kRefused);
  EXPECT_TRUE(service->calls().empty());
}

// The signed client is admitted, reads the nonce and exec()s unsigned code that
// then asks with it: the re-check before the message sees another executable.
TEST_F(SignedAdmissionTest, SignedClientThatExecsUnsignedCodeIsCutOff) {
  start();
  EXPECT_EQ(run({signedProbe, "exec-after-hello", socketPath(), unsignedProbe}).status, kRefused);
  EXPECT_EQ(verifier->admissions(), std::vector<bool>{true});
  EXPECT_TRUE(service->calls().empty());
}

// An unsigned process queues a request and exec()s the signed client, which
// is then admitted: the queued request cannot carry the nonce sent after
// admission, so it is never served.
TEST_F(SignedAdmissionTest, RequestQueuedBeforeExecOfTheSignedClientIsNeverServed) {
  start();
  verifier->gate.close();
  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  pid_t pid = spawn({unsignedProbe, "queue-then-exec", socketPath(), signedProbe}, err[1]);
  ::close(err[1]);
  // Admission waits until the signed client runs.
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  for (int i = 0; i < 1000 && fs::read_symlink(exe).string() != signedProbe; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(fs::read_symlink(exe).string(), signedProbe);
  verifier->gate.open();
  EXPECT_EQ(wait(pid), kRefused);
  ::close(err[0]);
  EXPECT_EQ(verifier->admissions(), std::vector<bool>{true});
  EXPECT_TRUE(service->calls().empty());
}

// An unsigned process takes the admitted signed client's socket (pidfd_getfd;
// a process may be handed or inherit a socket too) and asks on it with the
// nonce: the bytes are not the admitted process's own.
TEST_F(SignedAdmissionTest, SocketTakenFromTheAdmittedClientIsNotServed) {
  start();
  EXPECT_EQ(run({unsignedProbe, "steal", socketPath(), signedProbe}).status, kRefused);
  EXPECT_EQ(verifier->admissions(), std::vector<bool>{true});
  EXPECT_TRUE(service->calls().empty());
}

// An unprivileged process makes a user and PID namespace of its own, connects,
// and exec()s the signed client there; a second process of that namespace
// reads the nonce and asks with credentials that name the first, which the
// kernel allows the namespace's owner. A peer outside the helper's own PID
// namespace is not admitted, so the forged sender cannot pass for it. (As
// nobody, without the client group, it is refused before admission.)
TEST_F(SignedAdmissionTest, ClientInAPidNamespaceOfItsOwnIsNotAdmitted) {
  // The attacker runs as nobody and must reach the socket and the programs.
  ASSERT_EQ(::chmod(directory.path().c_str(), 0755), 0);
  start();
  struct Case {
    const char* as;
    const char* what;
  } cases[] = {
      {"nobody", "as nobody, in a user and PID namespace of its own"},
      // Root is spared the secure-exec rule and stays in the helper's user
      // namespace: only the PID namespace rule stands in the way.
      {"root", "as root, in a PID namespace of its own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    verifier->gate.close();
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::execl(unsignedProbe.c_str(), unsignedProbe.c_str(), "forge", socketPath().c_str(),
              signedProbe.c_str(), c.as, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    char line[32] = {};
    ssize_t n = ::read(out[0], line, sizeof line - 1);
    ::close(out[0]);
    if (n <= 0) {
      int status = wait(pid);
      ASSERT_NE(status, kNoNamespaces) << kNeedsNamespaces;
      FAIL() << "the probe stopped with status " << status;
    }
    // Admission waits until the namespace's first process runs the signed
    // client. Nobody's peer lacks the client group, so the listener refuses
    // it at connect and the probe may be gone before its link can be read.
    if (std::string_view(c.as) == "root") {
      const std::string exe = "/proc/" + std::string(line, std::strcspn(line, "\n")) + "/exe";
      std::error_code ignored;
      for (int i = 0; i < 1000 && fs::read_symlink(exe, ignored).string() != signedProbe; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ASSERT_EQ(fs::read_symlink(exe, ignored).string(), signedProbe);
    }
    verifier->gate.open();
    EXPECT_EQ(wait(pid), kRefused);
  }
  EXPECT_EQ(verifier->admissions(), (std::vector<bool>{false}));
  EXPECT_TRUE(service->calls().empty());
}

// An unprivileged process runs the signed client from an overlay in a user and
// mount namespace of its own. There the file under the overlay stays writable
// while the client runs, so the bytes admitted need not be the bytes that run
// afterwards: an executable on a mount outside the helper's own mount
// namespace is not admitted.
TEST_F(SignedAdmissionTest, ClientRunFromAMountOfItsOwnIsNotAdmitted) {
  ASSERT_EQ(::chmod(directory.path().c_str(), 0755), 0);
  start();
  // As root, spared the secure-exec rule and in the helper's user namespace,
  // only the mount rule stands in the way.
  for (const char* as : {"nobody", "root"}) {
    SCOPED_TRACE(as);
    Finished finished = run({unsignedProbe, "overlay", socketPath(), signedProbe, as});
    ASSERT_NE(finished.status, kNoNamespaces)
        << "this machine cannot make overlay mounts in a user namespace of nobody's own, so the "
           "mount rule of admission is untested here\n"
        << finished.err;
    EXPECT_EQ(finished.status, kRefused) << finished.err;
  }
  // Nobody's is refused before admission, at accept.
  EXPECT_EQ(verifier->admissions(), (std::vector<bool>{false}));
  EXPECT_TRUE(service->calls().empty());
}

// Without ever running the signed client, a process unmaps its own file,
// replacing it by anonymous copies, and re-points its executable link at the
// signed file with PR_SET_MM_MAP: /proc/<pid>/exe then names the signed file.
// Any user may do that inside a user namespace of their own, where they hold
// CAP_SYS_ADMIN; so a peer must live in the helper's user namespace, and the
// file its link names must be mapped executable in it.
TEST_F(SignedAdmissionTest, ExecutableLinkRepointedWithoutRunningTheClientIsNotAdmitted) {
  ASSERT_EQ(::chmod(directory.path().c_str(), 0755), 0);
  start();
  struct Case {
    const char* where;
    const char* what;
  } cases[] = {
      {"userns", "as nobody in a user namespace of its own, the signed file mapped executable"},
      // Root is spared the secure-exec rule, so here only the namespace rule
      // stands in the way.
      {"root-userns", "as root in a user namespace of its own, the signed file mapped executable"},
      {"here", "as root in the helper's user namespace, the signed file mapped nowhere"},
  };
  for (const Case& c : cases) {
    Finished finished = run({unsignedProbe, "repoint", socketPath(), signedProbe, c.where});
    ASSERT_NE(finished.status, kNoNamespaces) << kNeedsNamespaces << "\n" << finished.err;
    EXPECT_EQ(finished.status, kRefused) << c.what << "\n" << finished.err;
  }
  // Nobody's is refused before admission, at accept.
  EXPECT_EQ(verifier->admissions(), (std::vector<bool>{false, false}));
  EXPECT_TRUE(service->calls().empty());
}

// An unsigned runnable file of nearly the largest size read, made to look
// signed: a code directory of its own making (the right identifier and team,
// any digest) and a CMS signature and chain copied from a signed file. Its
// signature does not hold, so admission refuses it without hashing a byte of
// its content; a rightly signed client has exactly its content hashed.
TEST_F(SignedAdmissionTest, FileThatOnlyLooksSignedIsRefusedBeforeItsContentIsHashed) {
  start();
  const std::string donor = signedAs(probe, "");
  const codesign::SignatureParts real = codesign::splitSignedFile(donor).value();
  const std::uint64_t contentSize = codesign::kMaxCodeSize - (std::uint64_t{1} << 20);
  codesign::CodeDirectory forged;
  forged.identifier = kApplication;
  forged.teamIdentifier = kTeam;
  forged.signedLength = contentSize;
  const std::string forgedDirectory = codesign::encodeCodeDirectory(forged).value();
  const std::string signature =
      codesign::joinSignedFile({"", forgedDirectory, real.cms, real.chain}).value();
  // Sparse: the probe, then a hole up to the signature.
  const std::string huge = directory.path() + "/huge";
  {
    int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, probe.data(), probe.size()), static_cast<ssize_t>(probe.size()));
    ASSERT_EQ(::pwrite(fd, signature.data(), signature.size(), static_cast<off_t>(contentSize)),
              static_cast<ssize_t>(signature.size()));
    ASSERT_EQ(::close(fd), 0);
  }

  std::uint64_t before = codesign::detail::contentBytesHashed();
  EXPECT_EQ(run({huge, "request", socketPath()}).status, kRefused);
  EXPECT_EQ(codesign::detail::contentBytesHashed() - before, 0u);

  before = codesign::detail::contentBytesHashed();
  EXPECT_EQ(run({signedProbe, "request", socketPath()}).status, kServed);
  EXPECT_EQ(codesign::detail::contentBytesHashed() - before, probe.size());
  EXPECT_EQ(verifier->admissions(), (std::vector<bool>{false, true}));
}

// orvanectl itself: signed as the application it is served; an unsigned copy
// is told it was not admitted, with exit status 3. The test process plays the
// helper, signed as the helper, so orvanectl's own check of it passes.
TEST_F(SignedAdmissionTest, OrvanectlSignedIsServedAndUnsignedIsNotAdmitted) {
  // The build signed orvanectl, under the build's own anchor.
  verifier = std::make_shared<RecordingVerifier>(codesign::TrustAnchors::builtIn());
  listener = std::make_unique<Listener>(ORVANE_TEST_HELPER_IDENTIFIER, verifier, directory.path());
  listener->setDelegate(std::make_shared<ExportingDelegate>(service, readOnce(kClientRequirement)));
  ASSERT_TRUE(listener->resume());
  const std::string orvanectl = ORVANECTL_EXECUTABLE;
  auto served = run({orvanectl, "--runtime-dir", directory.path(), "list", "--json"});
  EXPECT_EQ(served.status, 0) << served.err;

  const std::string unsignedCopy =
      install("orvanectl", std::string(codesign::unsignedContent(readFile(orvanectl)).value()));
  auto refused = run({unsignedCopy, "--runtime-dir", directory.path(), "list"});
  EXPECT_EQ(refused.status, 3);
  EXPECT_NE(refused.err.find("not admitted"), std::string::npos) << refused.err;
  EXPECT_EQ(service->calls().size(), 1u);
}

}  // namespace
}  // namespace orvane::ipc
