#include "platform/codesign/code_signing_peer_verifier.h"

#include <utility>

#include "platform/codesign/code_verification.h"
#include "platform/codesign/peer_process.h"
#include "platform/codesign/requirement.h"

namespace orvane::codesign {
namespace {

class AdmittedProcess : public AdmittedPeer {
 public:
  explicit AdmittedProcess(PeerProcess process) : process_(std::move(process)) {}

  std::variant<std::monostate, Refusal> recheck() override {
    auto unchanged = process_.confirmUnchanged();
    if (auto* failure = std::get_if<Failure>(&unchanged)) return Refusal{failure->reason};
    auto secure = process_.confirmSecureExecution();
    if (auto* failure = std::get_if<Failure>(&secure)) return Refusal{failure->reason};
    return std::monostate{};
  }

  pid_t processId() const override { return process_.pid(); }

 private:
  PeerProcess process_;  // holds the pidfd and the executable open
};

// The open executable `fd` verified against `requirement`: from the cache
// when it remembers this very file, else in full (and then remembered, if
// the file did not change while it was read).
Result<std::monostate> verifyExecutable(int fd, std::string_view requirement,
                                        const TrustAnchors& anchors, VerifiedCodeCache* cache) {
  const auto before = cache ? cache->eligibleIdentity(fd) : std::nullopt;
  if (before) {
    if (auto code = cache->find(*before)) {
      auto parsed = Requirement::parse(requirement);
      if (auto* failure = std::get_if<Failure>(&parsed)) {
        return Failure{"unreadable requirement: " + failure->reason};
      }
      if (!std::get<Requirement>(parsed).isSatisfiedBy(code->facts())) {
        return Failure{"the code does not satisfy its requirement"};
      }
      return std::monostate{};
    }
  }
  auto verified = verifyCodeFileAgainst(fd, anchors, requirement);
  if (auto* failure = std::get_if<Failure>(&verified)) return std::move(*failure);
  if (before && cache->eligibleIdentity(fd) == before) {
    cache->remember(*before, std::move(std::get<VerifiedCode>(verified)));
  }
  return std::monostate{};
}

// Verifies the executable the peer runs, read through the descriptor opened
// on /proc/<pid>/exe (never by path, which could be swapped meanwhile), and
// confirms afterwards that the process is still the one that was read.
Result<std::monostate> verifyRunningCode(PeerProcess& process, std::string_view requirement,
                                         const TrustAnchors& anchors,
                                         VerifiedCodeCache* cache = nullptr) {
  auto unchanged = process.confirmUnchanged();
  if (auto* failure = std::get_if<Failure>(&unchanged)) return std::move(*failure);
  auto verified = verifyExecutable(process.executableDescriptor(), requirement, anchors, cache);
  if (auto* failure = std::get_if<Failure>(&verified)) return std::move(*failure);
  return process.confirmUnchanged();
}

}  // namespace

CodeSigningPeerVerifier::CodeSigningPeerVerifier()
    : cache_(std::make_shared<VerifiedCodeCache>()) {}

CodeSigningPeerVerifier::CodeSigningPeerVerifier(TrustAnchors anchors)
    : CodeSigningPeerVerifier(std::move(anchors), std::make_shared<VerifiedCodeCache>()) {}

CodeSigningPeerVerifier::CodeSigningPeerVerifier(TrustAnchors anchors,
                                                 std::shared_ptr<VerifiedCodeCache> cache)
    : anchors_(std::move(anchors)), cache_(std::move(cache)) {}

std::variant<std::unique_ptr<AdmittedPeer>, Refusal> CodeSigningPeerVerifier::admit(
    int connectedSocket, std::string_view requirement) {
  // An unreadable requirement admits nobody; no need to look at the peer.
  auto parsed = Requirement::parse(requirement);
  if (auto* failure = std::get_if<Failure>(&parsed)) {
    return Refusal{"unreadable requirement: " + failure->reason};
  }
  auto process = PeerProcess::ofSocket(connectedSocket);
  if (auto* failure = std::get_if<Failure>(&process)) return Refusal{failure->reason};
  PeerProcess& peer = std::get<PeerProcess>(process);
  auto opened = peer.openExecutable();
  if (auto* failure = std::get_if<Failure>(&opened)) return Refusal{failure->reason};
  // Checked once: a process never leaves a PID namespace, and can enter a
  // user namespace only below its own, never this one again. The checks that
  // follow confirm the answers were the pinned process's own.
  auto sameNamespace = peer.confirmInOurNamespaces();
  if (auto* failure = std::get_if<Failure>(&sameNamespace)) return Refusal{failure->reason};
  auto mapped = peer.confirmExecutableMapped();
  if (auto* failure = std::get_if<Failure>(&mapped)) return Refusal{failure->reason};
  // Code injected into the client (through the loader's environment, or its
  // memory written by its user) would otherwise ride on its signature.
  auto secure = peer.confirmSecureExecution();
  if (auto* failure = std::get_if<Failure>(&secure)) return Refusal{failure->reason};
  auto ourMount = peer.confirmExecutableOnOurMounts();
  if (auto* failure = std::get_if<Failure>(&ourMount)) return Refusal{failure->reason};
  const TrustAnchors& anchors = anchors_ ? *anchors_ : TrustAnchors::builtIn();
  auto verified = verifyRunningCode(peer, requirement, anchors, cache_.get());
  if (auto* failure = std::get_if<Failure>(&verified)) return Refusal{failure->reason};
  return std::make_unique<AdmittedProcess>(std::move(peer));
}

Result<std::monostate> checkHelperPeer(int connectedSocket, std::string_view requirement,
                                       const TrustAnchors& anchors) {
  auto parsed = Requirement::parse(requirement);
  if (auto* failure = std::get_if<Failure>(&parsed)) {
    return Failure{"unreadable requirement: " + failure->reason};
  }
  auto process = PeerProcess::ofSocket(connectedSocket);
  if (auto* failure = std::get_if<Failure>(&process)) return std::move(*failure);
  PeerProcess& peer = std::get<PeerProcess>(process);
  if (peer.uid() != 0) return Failure{"the helper does not run as root"};
  auto opened = peer.openExecutable();
  if (std::holds_alternative<Failure>(opened)) {
    // A process that is not root may not open a root process's executable;
    // then the root identity is all there is to check.
    if (peer.executableOpenDenied()) return std::monostate{};
    return std::move(std::get<Failure>(opened));
  }
  return verifyRunningCode(peer, requirement, anchors);
}

}  // namespace orvane::codesign
