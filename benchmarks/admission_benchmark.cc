// SPDX-License-Identifier: Apache-2.0
// Admission of the real signed client: the full check of its file, and the
// whole admission of a live orvanectl process through the helper's verifier
// (the second and later ones answered by the cache of verified executables).
// Reports the bytes hashed per admission beside the time. And the refusal of
// a peer that made its list of mappings long, which must cost no more than
// any other refusal.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/codesign/admission/code_signing_peer_verifier.h"
#include "platform/codesign/signature/content_digest_test_support.h"
#include "platform/codesign/signature/signature_check.h"
#include "protocol/mac_service_constants.h"

namespace {

namespace MACServiceConstants = orvane::MACServiceConstants;
namespace codesign = orvane::codesign;

constexpr const char* kClient = ORVANE_BENCH_CLIENT;

// An orvanectl process connected to a socket of ours and held stopped just
// after its exec, so that it stays the signed client for as long as we ask.
class StoppedClient {
 public:
  StoppedClient() {
    char pattern[] = "/tmp/orvane-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    directory_ = pattern;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, (directory_ + "/s").c_str(), sizeof address.sun_path - 1);
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 1) != 0) {
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);  // kept across exec
      if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 ||
          connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        _exit(126);
      }
      execl(kClient, kClient, "--help", static_cast<char*>(nullptr));
      _exit(127);
    }
    connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    int status = 0;
    // Stopped at the exec; let go of it with a stop, so it is not traced.
    if (waitpid(pid_, &status, 0) != pid_ || !WIFSTOPPED(status) ||
        ptrace(PTRACE_DETACH, pid_, nullptr, reinterpret_cast<void*>(SIGSTOP)) != 0 ||
        waitpid(pid_, &status, WUNTRACED) != pid_) {
      connection_ = -1;
    }
  }
  ~StoppedClient() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (connection_ >= 0) close(connection_);
    if (listener_ >= 0) close(listener_);
    if (!directory_.empty()) std::filesystem::remove_all(directory_);
  }
  int connection() const { return connection_; }

 private:
  std::string directory_;
  int listener_ = -1;
  int connection_ = -1;
  pid_t pid_ = -1;
};

// A process that is not root, connected to a socket of ours, that mapped
// `mappings` pages of alternating protections (so none merge) below its
// executable, where a search of its mappings for the executable meets them
// first. Needs root, to take another user's ids.
class PeerWithManyMappings {
 public:
  PeerWithManyMappings(int mappings, gid_t group) {
    char pattern[] = "/tmp/orvane-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    directory_ = pattern;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, (directory_ + "/s").c_str(), sizeof address.sun_path - 1);
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 1) != 0) {
      return;
    }
    // The peer runs as another user.
    chmod(directory_.c_str(), 0755);
    chmod(address.sun_path, 0777);
    pid_ = fork();
    if (pid_ == 0) {
      constexpr uid_t kNobody = 65534;
      const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
      void* low = reinterpret_cast<void*>(std::uintptr_t{1} << 28);
      auto* base =
          static_cast<char*>(mmap(low, page * static_cast<std::size_t>(mappings), PROT_READ,
                                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0));
      if (base == MAP_FAILED) _exit(125);
      for (int i = 1; i < mappings; i += 2) {
        if (mprotect(base + page * static_cast<std::size_t>(i), page, PROT_NONE) != 0) _exit(125);
      }
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      if (setgroups(0, nullptr) != 0 || setresgid(group, group, group) != 0 ||
          setresuid(kNobody, kNobody, kNobody) != 0 ||
          connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        _exit(126);
      }
      char byte = 0;
      while (read(fd, &byte, 1) > 0) {
      }
      _exit(0);
    }
    pollfd waiting{listener_, POLLIN, 0};
    if (pid_ > 0 && poll(&waiting, 1, 60'000) == 1) {
      connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
  }
  ~PeerWithManyMappings() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (connection_ >= 0) close(connection_);
    if (listener_ >= 0) close(listener_);
    if (!directory_.empty()) std::filesystem::remove_all(directory_);
  }
  int connection() const { return connection_; }

 private:
  std::string directory_;
  int listener_ = -1;
  int connection_ = -1;
  pid_t pid_ = -1;
};

void BM_verifyClientFile(benchmark::State& state) {
  const int fd = open(kClient, O_RDONLY | O_CLOEXEC);
  const auto anchors = codesign::TrustAnchors::builtIn();
  const auto hashedBefore = codesign::detail::contentBytesHashed();
  for (auto _ : state) {
    auto verified =
        codesign::verifyCodeFileAgainst(fd, anchors, MACServiceConstants::clientRequirement());
    if (!verified) {
      state.SkipWithError(verified.error().reason.c_str());
      break;
    }
  }
  state.counters["hashed_bytes"] =
      benchmark::Counter(static_cast<double>(codesign::detail::contentBytesHashed() - hashedBefore),
                         benchmark::Counter::kAvgIterations);
  close(fd);
}
BENCHMARK(BM_verifyClientFile)->Unit(benchmark::kMicrosecond);

void BM_admitClient(benchmark::State& state) {
  StoppedClient client;
  if (client.connection() < 0) {
    state.SkipWithError("cannot start a stopped orvanectl");
    return;
  }
  // Read once, as the helper reads it where it starts.
  const auto requirement = codesign::readRequirement(MACServiceConstants::clientRequirement());
  if (!requirement) {
    state.SkipWithError(requirement.error().reason.c_str());
    return;
  }
  // A root client: no client group is needed.
  codesign::CodeSigningPeerVerifier verifier(std::nullopt);
  const auto hashedBefore = codesign::detail::contentBytesHashed();
  for (auto _ : state) {
    auto admitted = verifier.admit(client.connection(), requirement.value());
    if (!admitted) {
      state.SkipWithError(admitted.error().reason.c_str());
      break;
    }
  }
  state.counters["hashed_bytes"] =
      benchmark::Counter(static_cast<double>(codesign::detail::contentBytesHashed() - hashedBefore),
                         benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_admitClient)->Unit(benchmark::kMicrosecond);

// A peer with 30,000 mappings refused: argument 0, it lacks the client group
// (the kernel's credentials refuse it); 1, it has that group but not from a
// set-group-ID exec (its status refuses it).
void BM_refusePeerWithManyMappings(benchmark::State& state) {
  constexpr gid_t kClientGroup = 65533;
  constexpr gid_t kNogroup = 65534;
  PeerWithManyMappings peer(30000, state.range(0) == 0 ? kNogroup : kClientGroup);
  if (peer.connection() < 0) {
    state.SkipWithError("cannot start a peer with many mappings (run as root)");
    return;
  }
  const auto requirement = codesign::readRequirement(MACServiceConstants::clientRequirement());
  if (!requirement) {
    state.SkipWithError(requirement.error().reason.c_str());
    return;
  }
  codesign::CodeSigningPeerVerifier verifier(kClientGroup);
  for (auto _ : state) {
    auto admitted = verifier.admit(peer.connection(), requirement.value());
    if (admitted) {
      state.SkipWithError("the peer was admitted");
      break;
    }
  }
}
BENCHMARK(BM_refusePeerWithManyMappings)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
