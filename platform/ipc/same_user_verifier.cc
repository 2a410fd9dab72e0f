#include "platform/ipc/same_user_verifier.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace orvane::ipc {
namespace {

class SameUserPeer final : public codesign::AdmittedPeer {
 public:
  // SO_PEERCRED is fixed when the peer connects; this stand-in has nothing
  // more to look at later.
  std::variant<std::monostate, codesign::Refusal> recheck() override { return std::monostate{}; }
};

}  // namespace

std::variant<std::unique_ptr<codesign::AdmittedPeer>, codesign::Refusal> SameUserVerifier::admit(
    int connectedSocket, std::string_view requirement) {
  if (requirement.empty()) return codesign::Refusal{"no requirement set"};
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(connectedSocket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return codesign::Refusal{std::string("SO_PEERCRED: ") + std::strerror(errno)};
  }
  if (credentials.uid != ::geteuid()) {
    return codesign::Refusal{"peer runs as user " + std::to_string(credentials.uid)};
  }
  return std::make_unique<SameUserPeer>();
}

}  // namespace orvane::ipc
