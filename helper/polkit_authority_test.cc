// SPDX-License-Identifier: Apache-2.0
// PolkitAuthority against a bus of the test's own (dbus-daemon with a
// configuration in a temporary directory) and a stand-in for polkit on it.
#include "helper/polkit_authority.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace orvane {
namespace {

// Any local user may send a signal to any connection on the system bus; the
// configuration lets everything through and lifts the daemon's queue limits,
// so that the helper side alone decides what it holds.
constexpr const char* kBusConfiguration = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>custom</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
  <limit name="max_incoming_unix_fds">100000</limit>
  <limit name="max_outgoing_unix_fds">100000</limit>
  <limit name="max_message_unix_fds">16</limit>
</busconfig>
)";

bool isAuthorized(const Result<AuthorityAnswer, AuthorityFailure>& answer) {
  if (!answer.ok()) {
    ADD_FAILURE() << answer.error().reason;
    return false;
  }
  return answer.value() == AuthorityAnswer::authorized;
}

// Field 22 of /proc/<pid>/stat.
std::uint64_t startTimeOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::size_t at = text.rfind(')');
  for (int field = 2; field < 22 && at != std::string::npos; ++field) at = text.find(' ', at + 1);
  return at == std::string::npos ? 0 : std::stoull(text.substr(at + 1));
}

Requester thisProcess() {
  return Requester{.userId = getuid(), .processId = getpid(), .startTime = startTimeOf(getpid())};
}

int openDescriptors() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// A polkit that authorizes every check, and first sends `flood` signals to
// the checking connection, each carrying a descriptor, as any local user
// may while a check is pending.
class StandInPolkit {
 public:
  explicit StandInPolkit(const std::string& address) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    sd_bus_set_bus_client(bus_, 1);
    started_ =
        sd_bus_start(bus_) >= 0 &&
        sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/PolicyKit1/Authority",
                                 "org.freedesktop.PolicyKit1.Authority", kVtable, this) >= 0 &&
        sd_bus_request_name(bus_, "org.freedesktop.PolicyKit1", 0) >= 0;
    thread_ = std::thread([this] {
      while (!stop_) {
        if (sd_bus_process(bus_, nullptr) > 0) continue;
        sd_bus_wait(bus_, 50'000);
      }
    });
  }
  ~StandInPolkit() {
    stop_ = true;
    thread_.join();
    sd_bus_flush_close_unref(bus_);
  }
  bool started() const { return started_; }
  void floodNextCheck(int signals) { flood_ = signals; }
  // How the stand-in answers the checks.
  enum class Answer { authorized, error, silence };
  void answer(Answer answer) { answer_ = answer; }
  int cancellations() const { return cancellations_; }

 private:
  static int check(sd_bus_message* call, void* self, sd_bus_error*) {
    auto* polkit = static_cast<StandInPolkit*>(self);
    const char* sender = sd_bus_message_get_sender(call);
    const int flood = polkit->flood_.exchange(0);
    for (int i = 0; i < flood; ++i) {
      sd_bus_message* signal = nullptr;
      if (sd_bus_message_new_signal(polkit->bus_, &signal, "/junk", "org.example.Junk", "Junk") < 0)
        break;
      sd_bus_message_set_destination(signal, sender);
      sd_bus_message_append(signal, "h", STDIN_FILENO);
      sd_bus_send(polkit->bus_, signal, nullptr);
      sd_bus_message_unref(signal);
    }
    sd_bus_flush(polkit->bus_);
    switch (polkit->answer_.load()) {
      case Answer::error:
        return sd_bus_reply_method_errorf(call, "org.freedesktop.PolicyKit1.Error.Failed",
                                          "no such action");
      case Answer::silence:
        return 1;
      case Answer::authorized:
        break;
    }
    sd_bus_message* reply = nullptr;
    sd_bus_message_new_method_return(call, &reply);
    sd_bus_message_open_container(reply, 'r', "bba{ss}");
    sd_bus_message_append(reply, "bb", 1, 0);
    sd_bus_message_append(reply, "a{ss}", 0);
    sd_bus_message_close_container(reply);
    const int sent = sd_bus_send(polkit->bus_, reply, nullptr);
    sd_bus_message_unref(reply);
    return sent < 0 ? sent : 1;
  }

  static int cancel(sd_bus_message* call, void* self, sd_bus_error*) {
    ++static_cast<StandInPolkit*>(self)->cancellations_;
    return sd_bus_reply_method_return(call, "");
  }

  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("CheckAuthorization", "(sa{sv})sa{ss}us", "(bba{ss})", check, 0),
      SD_BUS_METHOD("CancelCheckAuthorization", "s", "", cancel, 0),
      SD_BUS_VTABLE_END,
  };

  sd_bus* bus_ = nullptr;
  bool started_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> flood_{0};
  std::atomic<Answer> answer_{Answer::authorized};
  std::atomic<int> cancellations_{0};
  std::thread thread_;
};

class PolkitAuthorityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvane-polkit-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    std::string configuration = kBusConfiguration;
    const std::string socket = directory_ + "/bus";
    configuration.replace(configuration.find("@SOCKET@"), 8, socket);
    const std::string configPath = directory_ + "/bus.conf";
    std::ofstream(configPath) << configuration;
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    daemon_ = fork();
    ASSERT_GE(daemon_, 0);
    if (daemon_ == 0) {
      dup2(ready[1], STDOUT_FILENO);
      execl("/usr/bin/dbus-daemon", "dbus-daemon", "--nofork", "--nopidfile", "--print-address=1",
            ("--config-file=" + configPath).c_str(), nullptr);
      _exit(127);
    }
    close(ready[1]);
    std::string address;
    char c = 0;
    while (read(ready[0], &c, 1) == 1 && c != '\n') address += c;
    close(ready[0]);
    ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
    address_ = address;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      waitpid(daemon_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  std::string directory_;
  std::string address_;
  pid_t daemon_ = -1;
};

// What arrives on the bus while a check waits for polkit's answer (signals a
// local user sends to the helper's connection, with descriptors in them) is
// read and dropped as it comes: neither the check nor the connection kept
// for the next one holds it. A root daemon that kept it could be made to run
// out of descriptors or memory, for every user, by one.
TEST_F(PolkitAuthorityTest, WhatArrivesDuringACheckIsNotHeld) {
  StandInPolkit polkit(address_);
  ASSERT_TRUE(polkit.started());
  PolkitAuthority authority(std::chrono::seconds(10));
  const Requester requester = thisProcess();
  // The first check opens the connection that is kept.
  ASSERT_TRUE(isAuthorized(authority.check(requester, "org.example.action")));
  const int before = openDescriptors();
  polkit.floodNextCheck(300);
  EXPECT_TRUE(isAuthorized(authority.check(requester, "org.example.action")));
  EXPECT_LE(openDescriptors(), before + 2);
  // And the kept connection still serves.
  EXPECT_TRUE(isAuthorized(authority.check(requester, "org.example.action")));
  EXPECT_LE(openDescriptors(), before + 2);
}

// A check that gets no answer is told apart from one polkit refused with an
// error, and from a bus where polkit cannot be reached.
TEST_F(PolkitAuthorityTest, FailuresAreToldApart) {
  using Kind = AuthorityFailure::Kind;
  const Requester requester = thisProcess();
  PolkitAuthority authority(std::chrono::milliseconds(300));
  {
    // Nobody owns polkit's name.
    const auto answer = authority.check(requester, "org.example.action");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().kind, Kind::unavailable) << answer.error().reason;
  }
  StandInPolkit polkit(address_);
  ASSERT_TRUE(polkit.started());
  {
    polkit.answer(StandInPolkit::Answer::error);
    const auto answer = authority.check(requester, "org.example.action");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().kind, Kind::failed) << answer.error().reason;
    EXPECT_NE(answer.error().reason.find("no such action"), std::string::npos);
  }
  {
    // Past the deadline the check is given up and withdrawn from polkit.
    polkit.answer(StandInPolkit::Answer::silence);
    polkit.floodNextCheck(50);
    const auto answer = authority.check(requester, "org.example.action");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().kind, Kind::timedOut) << answer.error().reason;
    EXPECT_EQ(polkit.cancellations(), 1);
  }
  polkit.answer(StandInPolkit::Answer::authorized);
  EXPECT_TRUE(isAuthorized(authority.check(requester, "org.example.action")));
  {
    // The bus goes away during a check.
    polkit.answer(StandInPolkit::Answer::silence);
    std::thread stop([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      kill(daemon_, SIGTERM);
    });
    const auto answer = authority.check(requester, "org.example.action");
    stop.join();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().kind, Kind::unavailable) << answer.error().reason;
  }
}

// A check whose client ends while polkit (an agent asking its user) has not
// answered is given up and withdrawn from polkit at once, so that the
// dialog goes and the user's connection is free again; and one for a
// process that has already ended (or whose pid is another's) is not asked.
TEST_F(PolkitAuthorityTest, ACheckWhoseClientEndedIsWithdrawn) {
  StandInPolkit polkit(address_);
  ASSERT_TRUE(polkit.started());
  polkit.answer(StandInPolkit::Answer::silence);
  PolkitAuthority authority(std::chrono::seconds(60));
  const pid_t client = fork();
  ASSERT_GE(client, 0);
  if (client == 0) {
    pause();
    _exit(0);
  }
  const Requester requester{
      .userId = getuid(), .processId = client, .startTime = startTimeOf(client)};
  std::thread end([client] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(client, SIGKILL);
  });
  const auto started = std::chrono::steady_clock::now();
  const auto answer = authority.check(requester, "org.example.action");
  end.join();
  ASSERT_FALSE(answer.ok());
  EXPECT_NE(answer.error().reason.find("ended"), std::string::npos) << answer.error().reason;
  // Long before the deadline: it did not wait for polkit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(polkit.cancellations(), 1);

  // Ended (a zombie, its pid not yet reused) before the check: not asked.
  const auto before = authority.check(requester, "org.example.action");
  ASSERT_FALSE(before.ok());
  EXPECT_NE(before.error().reason.find("ended"), std::string::npos) << before.error().reason;
  waitpid(client, nullptr, 0);
  const auto reaped = authority.check(requester, "org.example.action");
  ASSERT_FALSE(reaped.ok());
  EXPECT_NE(reaped.error().reason.find("ended"), std::string::npos) << reaped.error().reason;
  // The same pid with another start time is another process.
  Requester other = thisProcess();
  other.startTime += 1;
  const auto impostor = authority.check(other, "org.example.action");
  ASSERT_FALSE(impostor.ok());
  EXPECT_NE(impostor.error().reason.find("ended"), std::string::npos) << impostor.error().reason;
  EXPECT_EQ(polkit.cancellations(), 1);
}

}  // namespace
}  // namespace orvane
