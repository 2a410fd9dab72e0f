// SPDX-License-Identifier: Apache-2.0
#include "client/orvane_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <variant>

#include "base/io.h"
#include "client/helper_check.h"
#include "platform/ipc/endpoint.h"
#include "platform/ipc/socket_io.h"
#include "protocol/mac_service_constants.h"
#include "text/utf8.h"

namespace orvane::client {
namespace {

using Clock = std::chrono::steady_clock;
using ipc::IoFailure;

// How long a helper just started by the service manager may take to take
// its socket over.
constexpr std::chrono::milliseconds kHelperTakeOverTime{2'000};

ClientError error(ClientError::Kind kind, std::string detail) {
  return ClientError{kind, std::move(detail)};
}

// A failed read or write. Only an explicit REFUSED means "not admitted": a
// helper that closes, even before its greeting, has gone away.
ClientError fromIo(const IoFailure& failure, bool admitted) {
  switch (failure.kind) {
    case IoFailure::Kind::timedOut:
      // describe() says it: "the helper did not answer in time".
      return error(ClientError::Kind::timedOut, "");
    case IoFailure::Kind::tooLong:
      return error(ClientError::Kind::protocolError, "the helper sent an oversized frame");
    case IoFailure::Kind::failed:
      if (failure.error != ECONNRESET && failure.error != EPIPE) {
        return error(ClientError::Kind::helperWentAway, std::strerror(failure.error));
      }
      [[fallthrough]];
    case IoFailure::Kind::endOfStream:
    case IoFailure::Kind::truncated:
      break;
  }
  return error(ClientError::Kind::helperWentAway,
               admitted ? "the helper closed the connection before answering"
                        : "the helper closed the connection before greeting this client");
}

std::string_view busyDetail(ipc::wire::BusyReason reason) {
  switch (reason) {
    case ipc::wire::BusyReason::userAtLimit:
      return "this user already has as many connections waiting as the helper takes";
    case ipc::wire::BusyReason::helperAtCapacity:
      return "the helper has as many connections waiting as it takes";
    case ipc::wire::BusyReason::waitedTooLong:
      return "this client's turn did not come in time";
  }
  return "";
}

StatusOf<ClientError> checkArgument(std::string_view text) {
  if (text.size() > ipc::wire::kMaxArgumentSize) {
    return error(ClientError::Kind::invalidArgument, "an argument is longer than the helper takes");
  }
  if (!text::isValidUTF8(text)) {
    return error(ClientError::Kind::invalidArgument, "an argument is not valid UTF-8");
  }
  return {};
}

}  // namespace

std::string describe(const ClientError& e) {
  std::string_view what;
  switch (e.kind) {
    case ClientError::Kind::noHelper:
      what = "no helper is running";
      break;
    case ClientError::Kind::notAdmitted:
      what = "this client was not admitted by the helper";
      break;
    case ClientError::Kind::busy:
      what = "the helper is busy; try again later";
      break;
    case ClientError::Kind::untrustedHelper:
      what = "the process serving the helper's name is not the trusted helper";
      break;
    case ClientError::Kind::helperWentAway:
      what = "the helper went away";
      break;
    case ClientError::Kind::timedOut:
      what = "the helper did not answer in time";
      break;
    case ClientError::Kind::protocolError:
      what = "the helper's answer could not be read";
      break;
    case ClientError::Kind::invalidArgument:
      what = "the request cannot be sent";
      break;
  }
  std::string text(what);
  if (!e.detail.empty()) text += " (" + e.detail + ")";
  return text;
}

OrvaneClient::OrvaneClient(ClientOptions options) : options_(std::move(options)) {
  if (options_.serviceName.empty()) {
    options_.serviceName = std::string(MACServiceConstants::helperIdentifier());
  }
  if (options_.runtimeDirectory.empty()) {
    options_.runtimeDirectory = std::string(ipc::defaultRuntimeDirectory());
  }
  // Safe by default: no caller talks to an unchecked process by forgetting to
  // ask for the check.
  if (!options_.checkHelper) {
    // Only root can read the helper's executable and so verifies it in full;
    // it keeps the record of that beside the socket, in the directory only
    // root may write.
    std::string recordFile;
    if (::geteuid() == 0) {
      Result<std::string> path = ipc::endpointPath(options_.runtimeDirectory, options_.serviceName);
      if (path) recordFile = path.value() + ".verified";
    }
    options_.checkHelper = signedHelperCheck(std::move(recordFile));
  }
}

void OrvaneClient::disconnect() { fd_.reset(); }

ClientOutcome OrvaneClient::discover() { return call(kDiscoverSelector, {}); }

ClientOutcome OrvaneClient::setAddress(std::string_view address, std::string_view device) {
  return call(kSetAddressSelector, {std::string(address), std::string(device)},
              options_.authorizationTime);
}

StatusOf<ClientError> OrvaneClient::connectSocket(const std::string& socketPath,
                                                  Clock::time_point deadline) {
  fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd_.valid()) return error(ClientError::Kind::noHelper, std::strerror(errno));
  const int fd = fd_.get();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  for (;;) {
    if (retryInterrupted([&] {
          return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        }) == 0) {
      break;
    }
    int e = errno;
    // A full accept queue: the helper is there but busy; try again.
    if (e == EAGAIN && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    disconnect();
    if (e == EAGAIN) return error(ClientError::Kind::timedOut, "the helper is not accepting");
    if (e == ENOENT || e == ECONNREFUSED) {
      return error(ClientError::Kind::noHelper, "nothing listens at " + socketPath);
    }
    return error(ClientError::Kind::noHelper, socketPath + ": " + std::strerror(e));
  }

  return {};
}

StatusOf<ClientError> OrvaneClient::connectAndHandshake(Clock::time_point deadline) {
  Result<std::string> path = ipc::endpointPath(options_.runtimeDirectory, options_.serviceName);
  if (!path) return error(ClientError::Kind::noHelper, path.error().reason);
  const std::string& socketPath = path.value();

  // Under socket activation the service manager creates the socket, and a
  // connection made before the helper has taken it over names the manager
  // as its peer. For a moment after a start the helper's identity may not
  // show yet: connect again before calling the helper untrusted.
  const auto checkUntil = std::min(deadline, Clock::now() + kHelperTakeOverTime);
  Status trusted;  // ok until a check distrusts the process behind the name
  for (;;) {
    if (auto connected = connectSocket(socketPath, trusted ? deadline : checkUntil); !connected) {
      // Once the process behind the name has been distrusted, that is the news.
      if (!trusted) return error(ClientError::Kind::untrustedHelper, trusted.error().reason);
      return connected;
    }
    // The helper's identity is settled here, before a single byte is sent.
    if (!options_.checkHelper) break;
    trusted = options_.checkHelper(fd_.get());
    if (trusted) break;
    disconnect();
    if (Clock::now() >= checkUntil) {
      return error(ClientError::Kind::untrustedHelper, trusted.error().reason);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const int fd = fd_.get();

  Result<std::string, IoFailure> body = ipc::readFrameBody(fd, ipc::wire::kMaxReplyBody, deadline);
  if (!body) {
    disconnect();
    return fromIo(body.error(), false);
  }
  Result<ipc::wire::Message> decoded = ipc::wire::decodeBody(body.value());
  if (!decoded) {
    disconnect();
    return error(ClientError::Kind::protocolError, decoded.error().reason);
  }
  return std::visit(
      [&](const auto& message) -> StatusOf<ClientError> {
        using Message = std::decay_t<decltype(message)>;
        if constexpr (std::is_same_v<Message, ipc::wire::Hello>) {
          nonce_ = message.nonce;
          return {};
        } else {
          disconnect();
          if constexpr (std::is_same_v<Message, ipc::wire::Refused>) {
            return error(ClientError::Kind::notAdmitted, "the helper refused this client");
          } else if constexpr (std::is_same_v<Message, ipc::wire::Busy>) {
            return error(ClientError::Kind::busy, std::string(busyDetail(message.reason)));
          } else {
            return error(ClientError::Kind::protocolError, "the helper did not greet first");
          }
        }
      },
      decoded.value());
}

ClientOutcome OrvaneClient::call(std::string_view selector, std::vector<std::string> arguments,
                                 std::chrono::milliseconds longer) {
  for (const std::string& argument : arguments) {
    if (auto checked = checkArgument(argument); !checked) return checked.error();
  }
  const auto deadline = Clock::now() + options_.timeout + longer;
  // The helper closes a connection left idle; one it closed while we were
  // not asking anything is replaced before the request is sent.
  if (fd_.valid()) {
    Result<short, SystemError> events = waitForEvents(fd_.get(), POLLIN | POLLRDHUP, {});
    if (!events || events.value() != 0) disconnect();
  }
  if (!fd_.valid()) {
    if (auto connected = connectAndHandshake(deadline); !connected) return connected.error();
  }

  const std::uint64_t id = nextId_++;
  std::string frame = ipc::wire::encode(
      ipc::wire::Request{nonce_, id, std::string(selector), std::move(arguments)});
  if (auto sent = ipc::sendAll(fd_.get(), frame, deadline); !sent) {
    disconnect();
    return fromIo(sent.error(), true);
  }

  Result<std::string, IoFailure> body =
      ipc::readFrameBody(fd_.get(), ipc::wire::kMaxReplyBody, deadline);
  if (!body) {
    disconnect();
    return fromIo(body.error(), true);
  }
  Result<ipc::wire::Message> decoded = ipc::wire::decodeBody(body.value());
  if (!decoded) {
    disconnect();
    return error(ClientError::Kind::protocolError, decoded.error().reason);
  }
  return std::visit(
      [&](auto&& message) -> ClientOutcome {
        if constexpr (std::is_same_v<std::decay_t<decltype(message)>, ipc::wire::ReplyFrame>) {
          if (message.id == id) {
            if (ReplyData* data = message.outcome.data()) return std::move(*data);
            return std::move(*message.outcome.refusal());
          }
        }
        disconnect();
        return error(ClientError::Kind::protocolError,
                     "the helper's answer is not the reply to this request");
      },
      std::move(decoded).value());
}

}  // namespace orvane::client
