// SPDX-License-Identifier: Apache-2.0
#include "helper/polkit_authority.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "base/io.h"
#include "base/system_failure.h"
#include "base/unique_fd.h"

namespace orvane {
namespace {

constexpr const char* kDestination = "org.freedesktop.PolicyKit1";
constexpr const char* kPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* kInterface = "org.freedesktop.PolicyKit1.Authority";
constexpr std::uint32_t kAllowUserInteraction = 1;
// How long the cancellation of a check that timed out may take.
constexpr std::uint64_t kCancelMicroseconds = 1'000'000;
// Messages read and dropped from the kept connection before it is used
// again. Any local user may send a signal to the helper's name on the bus;
// past this many the connection is closed rather than read on, so nobody can
// make a check wait for, or the helper hold, what they send.
constexpr int kMostDroppedBeforeReuse = 16;

struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = PolkitAuthority::Bus;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// sd_bus_error freed on every path.
class BusError {
 public:
  BusError() = default;
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  ~BusError() { sd_bus_error_free(&error_); }
  sd_bus_error* get() { return &error_; }
  bool has(const char* name) const { return sd_bus_error_has_name(&error_, name) != 0; }
  bool named() const { return error_.name != nullptr; }
  std::string describe(int status) const {
    if (error_.name == nullptr) return describeError(-status);
    return std::string(error_.name) + ": " + (error_.message ? error_.message : "");
  }

 private:
  sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

AuthorityFailure failure(AuthorityFailure::Kind kind, std::string reason) {
  return AuthorityFailure{kind, std::move(reason)};
}

// The answer to one call on `bus`, as sd_bus_call gives it, but with
// everything else that arrives meanwhile read and dropped as it comes.
// sd_bus_call would queue it on the connection until the answer came: any
// local user may send signals to our connection, each carrying descriptors,
// for as long as a check waits for its user (minutes), and a root daemon
// that held them would run out of descriptors or memory for everyone. The
// answer is the reply, or an error (the deadline's included, which sd-bus
// makes when the time is up).
struct PendingCall {
  Message reply;
  bool answered = false;
};

int whenAnswered(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* pending = static_cast<PendingCall*>(userdata);
  pending->reply.reset(sd_bus_message_ref(message));
  pending->answered = true;
  return 1;
}

// Milliseconds from now until `until` (CLOCK_MONOTONIC, in microseconds, as
// sd_bus_get_timeout gives it; UINT64_MAX for never), for poll.
int millisecondsUntil(std::uint64_t until) {
  if (until == UINT64_MAX) return -1;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t current = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 +
                                static_cast<std::uint64_t>(now.tv_nsec) / 1000;
  if (until <= current) return 0;
  const std::uint64_t left = (until - current + 999) / 1000;
  return left > 60'000 ? 60'000 : static_cast<int>(left);
}

// `ended`, when not -1, is a pidfd of the process the call is for: once it
// has ended the call is given up (-ECANCELED, and `*gaveUp` set), since
// nobody waits for its answer.
int call(sd_bus* bus, sd_bus_message* request, std::uint64_t microseconds, sd_bus_error* error,
         Message* reply, int ended = -1, bool* gaveUp = nullptr) {
  PendingCall pending;
  sd_bus_slot* slot = nullptr;
  int status = sd_bus_call_async(bus, &slot, request, whenAnswered, &pending, microseconds);
  if (status < 0) return status;
  // The slot goes before `pending` on every path: no answer reaches it later.
  const std::unique_ptr<sd_bus_slot, decltype(&sd_bus_slot_unref)> owned(slot, sd_bus_slot_unref);
  while (!pending.answered) {
    // One message at a time, the deadline's check first: a flood of others
    // neither grows what is held nor keeps the deadline from passing.
    status = sd_bus_process(bus, nullptr);
    if (status < 0) return status;
    if (status > 0) continue;
    // Until something arrives, the pending call's deadline, or the end of
    // the process it is for.
    const int events = sd_bus_get_events(bus);
    std::uint64_t until = UINT64_MAX;
    if (events < 0) return events;
    if (const int timeout = sd_bus_get_timeout(bus, &until); timeout < 0) return timeout;
    pollfd watched[2] = {{sd_bus_get_fd(bus), static_cast<short>(events), 0}, {ended, POLLIN, 0}};
    const Result<int, SystemError> ready =
        pollReady(std::span<pollfd>(watched, ended >= 0 ? 2 : 1),
                  std::chrono::milliseconds(millisecondsUntil(until)));
    if (!ready) return -ready.error().code;
    if (ready.value() > 0 && ended >= 0 && watched[1].revents != 0) {
      if (gaveUp != nullptr) *gaveUp = true;
      return -ECANCELED;
    }
  }
  const sd_bus_error* answered = sd_bus_message_get_error(pending.reply.get());
  if (answered != nullptr) {
    // sd-bus answers a call the connection's end left unanswered with an
    // error of its own, as it answers one past its deadline; the connection
    // is what failed, as sd_bus_call would report it.
    if (sd_bus_is_open(bus) <= 0) return -ECONNRESET;
    sd_bus_error_copy(error, answered);
    const int number = sd_bus_error_get_errno(answered);
    return number > 0 ? -number : -EIO;
  }
  *reply = std::move(pending.reply);
  return 1;
}

// A pidfd of the process `requester` names, when that process still runs:
// -1 when it cannot be had (the check then runs to its answer or deadline),
// and `*ended` set when the pid is another process's or nobody's already.
// The pidfd is opened before the start time is read, so a start time that
// matches is the pidfd's process's.
UniqueFd watchRequester(const Requester& requester, bool* ended) {
  *ended = false;
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, requester.processId, 0)));
  if (!pidfd.valid()) {
    *ended = errno == ESRCH;
    return UniqueFd();
  }
  const UniqueFd stat(::open(("/proc/" + std::to_string(requester.processId) + "/stat").c_str(),
                             O_RDONLY | O_CLOEXEC));
  char buffer[1024];
  const ssize_t size = stat.valid() ? readRetrying(stat.get(), buffer, sizeof buffer - 1) : -1;
  if (size <= 0) {
    // Gone between the two (a reaped process's entry is gone, its reads
    // fail with ESRCH); anything else (a /proc we may not read) only leaves
    // the check unwatched.
    *ended = errno == ESRCH || errno == ENOENT;
    return UniqueFd();
  }
  // The start time is field 22; fields 3 on follow the last ')'.
  const std::string text(buffer, static_cast<std::size_t>(size));
  std::size_t at = text.rfind(')');
  for (int field = 2; field < 22 && at != std::string::npos; ++field) at = text.find(' ', at + 1);
  if (at == std::string::npos) return UniqueFd();
  if (std::strtoull(text.c_str() + at + 1, nullptr, 10) != requester.startTime) {
    *ended = true;
    return UniqueFd();
  }
  // A process that has ended but is not yet reaped still has its /proc
  // entry; its pidfd is readable already.
  const Result<short, SystemError> exited =
      waitForEvents(pidfd.get(), POLLIN, std::chrono::milliseconds(0));
  if (exited && exited.value() != 0) {
    *ended = true;
    return UniqueFd();
  }
  return pidfd;
}

// Unique among this process's checks; polkit scopes it to our bus name.
std::string nextCancellationId() {
  static std::atomic<std::uint64_t> counter{0};
  return "orvane-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
}

void cancel(sd_bus* bus, const std::string& cancellationId) {
  BusError error;
  Message request;
  {
    sd_bus_message* made = nullptr;
    if (sd_bus_message_new_method_call(bus, &made, kDestination, kPath, kInterface,
                                       "CancelCheckAuthorization") < 0) {
      return;
    }
    request.reset(made);
  }
  if (sd_bus_message_append(request.get(), "s", cancellationId.c_str()) < 0) return;
  Message reply;
  (void)call(bus, request.get(), kCancelMicroseconds, error.get(), &reply);
}

// Whether a kept connection may serve another check: still open, and with
// nothing left unread once what arrived meanwhile (signals sent to our name,
// the bus's NameAcquired) has been read and dropped. sd_bus_process answers
// a method call nobody handles with an error, as any bus client does.
bool readyForReuse(sd_bus* bus) {
  if (sd_bus_is_open(bus) <= 0) return false;
  for (int dropped = 0; dropped < kMostDroppedBeforeReuse; ++dropped) {
    const int processed = sd_bus_process(bus, nullptr);
    if (processed < 0) return false;
    if (processed == 0) return true;
  }
  return false;
}

}  // namespace

void PolkitAuthority::BusCloser::operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }

PolkitAuthority::PolkitAuthority(std::chrono::milliseconds deadline) : deadline_(deadline) {}

PolkitAuthority::Bus PolkitAuthority::takeConnection(int* status) {
  Bus kept;
  {
    MutexLock lock(mutex_);
    kept = std::move(kept_);
  }
  if (kept && readyForReuse(kept.get())) return kept;
  kept.reset();
  sd_bus* opened = nullptr;
  *status = sd_bus_open_system(&opened);
  if (*status < 0) return nullptr;
  return Bus(opened);
}

void PolkitAuthority::keep(Bus bus) {
  MutexLock lock(mutex_);
  if (!kept_) kept_ = std::move(bus);
}

Result<AuthorityAnswer, AuthorityFailure> PolkitAuthority::check(const Requester& requester,
                                                                 std::string_view actionId) {
  using Kind = AuthorityFailure::Kind;
  Bus bus;
  {
    int status = 0;
    bus = takeConnection(&status);
    if (!bus) return failure(Kind::unavailable, "no system bus: " + describeError(-status));
  }
  Message request;
  {
    sd_bus_message* made = nullptr;
    const int status = sd_bus_message_new_method_call(bus.get(), &made, kDestination, kPath,
                                                      kInterface, "CheckAuthorization");
    if (status < 0)
      return failure(Kind::failed, "cannot make the request: " + describeError(-status));
    request.reset(made);
  }
  const std::string action(actionId);
  const std::string cancellationId = nextCancellationId();
  int status = sd_bus_message_append(request.get(), "(sa{sv})s", "unix-process", 3, "pid", "u",
                                     static_cast<std::uint32_t>(requester.processId), "start-time",
                                     "t", requester.startTime, "uid", "i",
                                     static_cast<std::int32_t>(requester.userId), action.c_str());
  if (status >= 0) status = sd_bus_message_append(request.get(), "a{ss}", 0);
  if (status >= 0) {
    status =
        sd_bus_message_append(request.get(), "us", kAllowUserInteraction, cancellationId.c_str());
  }
  if (status < 0)
    return failure(Kind::failed, "cannot make the request: " + describeError(-status));

  BusError error;
  const auto microseconds =
      static_cast<std::uint64_t>(std::chrono::microseconds(deadline_).count());
  // An agent may ask the user for minutes: a check whose client has ended
  // meanwhile is given up and withdrawn, so that its dialog goes and the
  // user's connection is free again.
  bool ended = false;
  const UniqueFd requesterAlive = watchRequester(requester, &ended);
  if (ended) return failure(Kind::failed, "the requesting process has ended");
  Message reply;
  bool gaveUp = false;
  status = call(bus.get(), request.get(), microseconds, error.get(), &reply, requesterAlive.get(),
                &gaveUp);
  if (gaveUp) {
    cancel(bus.get(), cancellationId);
    return failure(Kind::failed, "the requesting process ended before polkit answered");
  }
  if (status < 0) {
    if (status == -ETIMEDOUT || error.has(SD_BUS_ERROR_TIMEOUT) ||
        error.has(SD_BUS_ERROR_NO_REPLY)) {
      cancel(bus.get(), cancellationId);
      return failure(Kind::timedOut, "polkit did not answer in time");
    }
    if (error.has(SD_BUS_ERROR_SERVICE_UNKNOWN) || error.has(SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
        !error.named()) {
      return failure(Kind::unavailable, "polkit is not reachable: " + error.describe(status));
    }
    return failure(Kind::failed, "polkit: " + error.describe(status));
  }
  int authorized = 0;
  int challenge = 0;
  status = sd_bus_message_enter_container(reply.get(), 'r', "bba{ss}");
  if (status > 0) status = sd_bus_message_read(reply.get(), "bb", &authorized, &challenge);
  if (status <= 0) return failure(Kind::failed, "polkit's answer cannot be read");
  // Only a connection that was answered in full is kept: after a time-out or
  // an error its state is not known, and it is closed. The messages hold
  // references to it and go first: once kept, another thread may use it.
  reply.reset();
  request.reset();
  keep(std::move(bus));
  if (authorized) return AuthorityAnswer::authorized;
  return challenge ? AuthorityAnswer::challenge : AuthorityAnswer::notAuthorized;
}

}  // namespace orvane
