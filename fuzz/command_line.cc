// SPDX-License-Identifier: Apache-2.0
// orvanectl's command line, which any local user hands to a set-group-ID
// program. The input is the arguments, separated by NUL bytes. Besides "no
// crash": what is read stays within its bounds and comes from the
// arguments, and the command line written back from what was read (every
// option as --name=value, the arguments after --) reads the same.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "client/command_line.h"
#include "fuzz/fuzz_check.h"

namespace {

using orvane::client::Command;
using orvane::client::Invocation;

std::string number(double value) {
  char text[64];
  auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  FUZZ_CHECK(error == std::errc());
  return std::string(text, end);
}

std::vector<std::string> writtenBack(const Invocation& i) {
  static constexpr std::string_view kNames[] = {"list", "show", "set", "startup"};
  std::vector<std::string> line;
  if (i.json) line.push_back("--json");
  line.push_back("--timeout=" + number(i.timeoutSeconds));
  if (!i.runtimeDirectory.empty()) line.push_back("--runtime-dir=" + i.runtimeDirectory);
  line.emplace_back(kNames[static_cast<int>(i.command)]);
  if (i.keepVendor) line.push_back("--keep-vendor");
  if (i.dryRun) line.push_back("--dry-run");
  if (i.beforeNetwork) line.push_back("--before-network");
  if (i.label) line.push_back("--label=" + *i.label);
  if (i.all) line.push_back("--all");
  for (const std::string& device : i.ipv4Required) line.push_back("--require-ipv4=" + device);
  if (i.command == Command::startup) {
    line.push_back("--policy=" + i.policy);
    line.push_back("--timeout=" + number(i.startupSeconds));
  }
  if (i.command == Command::set || i.command == Command::show) {
    line.push_back("--");
    line.push_back(i.device);
  }
  if (i.command == Command::set) line.push_back(i.address);
  return line;
}

bool same(const Invocation& a, const Invocation& b) {
  return a.command == b.command && a.json == b.json && a.timeoutSeconds == b.timeoutSeconds &&
         a.runtimeDirectory == b.runtimeDirectory && a.device == b.device &&
         a.address == b.address && a.keepVendor == b.keepVendor && a.label == b.label &&
         a.all == b.all && a.ipv4Required == b.ipv4Required && a.policy == b.policy &&
         a.startupSeconds == b.startupSeconds && a.dryRun == b.dryRun &&
         a.beforeNetwork == b.beforeNetwork;
}

bool amongArguments(std::string_view text, const std::vector<std::string_view>& arguments) {
  for (std::string_view argument : arguments) {
    if (argument.find(text) != std::string_view::npos) return true;
  }
  return false;
}

// What is checked of each kind of command line that was read.
struct CheckLine {
  const std::vector<std::string_view>& arguments;

  void operator()(const orvane::client::UsageError& usage) const {
    FUZZ_CHECK(!usage.message.empty());
  }
  void operator()(const orvane::client::HelpRequest& help) const {
    FUZZ_CHECK(!orvane::client::helpText(help.topic, "note").empty());
  }
  void operator()(const orvane::client::VersionRequest&) const {}
  void operator()(const Invocation& read) const {
    FUZZ_CHECK(read.timeoutSeconds >= 0.001 && read.timeoutSeconds <= 86400);
    FUZZ_CHECK(read.startupSeconds >= 0 && read.startupSeconds <= 86400);
    FUZZ_CHECK(read.policy == "random" || read.policy == "stable" || read.policy == "reset");
    FUZZ_CHECK(read.command == Command::set || read.address.empty());
    FUZZ_CHECK(read.command == Command::set || read.command == Command::show ||
               read.device.empty());
    FUZZ_CHECK(read.command == Command::set || (!read.keepVendor && !read.label));
    FUZZ_CHECK(read.command == Command::startup || (!read.all && read.ipv4Required.empty()));
    if (read.command == Command::set || read.command == Command::show) {
      FUZZ_CHECK(amongArguments(read.device, arguments));
    }
    if (read.command == Command::set) FUZZ_CHECK(amongArguments(read.address, arguments));
    if (!read.runtimeDirectory.empty())
      FUZZ_CHECK(amongArguments(read.runtimeDirectory, arguments));

    const std::vector<std::string> again = writtenBack(read);
    const std::vector<std::string_view> againViews(again.begin(), again.end());
    const bool readsTheSame = std::visit(
        [&read](const auto& reread) {
          if constexpr (std::is_same_v<std::decay_t<decltype(reread)>, Invocation>) {
            return same(read, reread);
          }
          return false;
        },
        orvane::client::parseCommandLine(againViews));
    FUZZ_CHECK(readsTheSame);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> arguments;
  while (!input.empty() && arguments.size() < 64) {
    const std::size_t end = input.find('\0');
    arguments.push_back(input.substr(0, end));
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  }

  std::visit(CheckLine{arguments}, orvane::client::parseCommandLine(arguments));
  return 0;
}
