#include "platform/ipc/connection.h"

#include <sys/socket.h>

#include <utility>
#include <variant>

#include "core/random_bytes.h"
#include "platform/ipc/channel.h"
#include "platform/ipc/socket_io.h"
#include "platform/ipc/wire.h"

namespace orvane::ipc {
namespace {

bool sameNonce(const wire::Nonce& a, const wire::Nonce& b) {
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= a[i] ^ b[i];
  return difference == 0;
}

}  // namespace

Connection::Connection(std::shared_ptr<Channel> channel,
                       std::shared_ptr<codesign::PeerVerifier> verifier)
    : channel_(std::move(channel)), verifier_(std::move(verifier)) {}

Connection::~Connection() = default;

void Connection::setCodeSigningRequirement(std::string requirement) {
  if (!resumed_) requirement_ = std::move(requirement);
}

void Connection::setExportedInterface(std::shared_ptr<const ExportedInterface> interface) {
  if (!resumed_) interface_ = std::move(interface);
}

void Connection::setExportedObject(std::shared_ptr<MACServiceProtocol> object) {
  if (!resumed_) object_ = std::move(object);
}

void Connection::resume() { resumed_ = true; }

void Connection::serve() {
  if (requirement_.empty() || !interface_ || !object_ || !verifier_) {
    channel_->send(wire::encode(wire::Refused{}));
    return;
  }
  // From here the kernel tags every byte with the process that sent it, so a
  // frame from another process sharing the socket can be told apart.
  const int on = 1;
  if (::setsockopt(channel_->fd(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
    channel_->send(wire::encode(wire::Refused{}));
    return;
  }
  // Admission comes before anything is read: bytes the peer queued so far
  // are never looked at unless it passes.
  auto admission = verifier_->admit(channel_->fd(), requirement_);
  auto* admitted = std::get_if<std::unique_ptr<codesign::AdmittedPeer>>(&admission);
  if (admitted == nullptr || *admitted == nullptr) {
    channel_->send(wire::encode(wire::Refused{}));
    return;
  }
  codesign::AdmittedPeer& peer = **admitted;

  // Only frames that answer this nonce are served, so nothing sent before
  // the admission check can ride on it.
  wire::Nonce nonce;
  if (!fillRandomBytes(nonce)) return;
  if (!channel_->send(wire::encode(wire::Hello{nonce}))) return;

  for (;;) {
    auto body = readFrameBodyFrom(channel_->fd(), wire::kMaxRequestBody, peer.processId());
    auto* bytes = std::get_if<std::string>(&body);
    if (bytes == nullptr) return;
    auto decoded = wire::decodeBody(*bytes);
    auto* message = std::get_if<wire::Message>(&decoded);
    if (message == nullptr) return;
    auto* request = std::get_if<wire::Request>(message);
    if (request == nullptr || !sameNonce(request->nonce, nonce)) return;
    const ExportedInterface::Method* method = interface_->method(request->selector);
    if (method == nullptr || request->arguments.size() != method->argumentCount) return;
    if (std::holds_alternative<codesign::Refusal>(peer.recheck())) return;

    Reply reply([channel = channel_, id = request->id](ReplyOutcome outcome) {
      channel->sendReply(id, std::move(outcome));
    });
    method->invoke(*object_, std::move(request->arguments), std::move(reply));
  }
}

}  // namespace orvane::ipc
