// SPDX-License-Identifier: Apache-2.0
// ifconfig stand-in: `ifconfig DEVICE` prints the interface's configuration,
// `ifconfig -a` every interface's, one after another, each under the name a
// Mac would give it (its en<N> name when it has one), and `ifconfig DEVICE
// ether ADDRESS` sets its hardware address.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "tools/link_change.h"
#include "tools/netlink.h"
#include "tools/tool_output.h"

using namespace orvane::tools;

namespace {

int doesNotExist(const std::string& device) {
  std::fprintf(stderr, "ifconfig: interface %s does not exist\n", device.c_str());
  return 1;
}

int show(const std::string& device) {
  auto link = findLink(device);
  if (!link) {
    if (link.error().code == ENODEV) return doesNotExist(device);
    std::fprintf(stderr, "ifconfig: %s: %s\n", device.c_str(), std::strerror(link.error().code));
    return 1;
  }
  const LinkState& state = link.value();
  auto addresses = listAddresses(state.index);
  if (!addresses) {
    std::fprintf(stderr, "ifconfig: %s: %s\n", device.c_str(),
                 std::strerror(addresses.error().code));
    return 1;
  }
  std::fputs(formatInterface(state, addresses.value()).c_str(), stdout);
  return 0;
}

int showAll() {
  auto links = listLinks();
  if (!links) {
    std::fprintf(stderr, "ifconfig: %s\n", std::strerror(links.error().code));
    return 1;
  }
  std::string text;
  for (LinkState& link : links.value()) {
    auto addresses = listAddresses(link.index);
    if (!addresses) {
      std::fprintf(stderr, "ifconfig: %s: %s\n", link.name.c_str(),
                   std::strerror(addresses.error().code));
      return 1;
    }
    link.name = macNameOf(link);
    text += formatInterface(link, addresses.value());
  }
  std::fputs(text.c_str(), stdout);
  return 0;
}

int setEther(const std::string& device, std::string_view text) {
  const auto address = parseEtherAddress(text);
  if (!address) {
    std::fputs("ifconfig: malformed link-level address\n", stderr);
    return 1;
  }
  const auto result = changeLinkAddress(device, *address, kernelLinkOperations());
  if (!result) {
    const ChangeFailure& failure = result.error();
    if (failure.code == ENODEV) return doesNotExist(device);
    std::fprintf(stderr, "ifconfig: ioctl (%s): %s\n", failure.step, std::strerror(failure.code));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "-a") return showAll();
  const bool showing = argc == 2;
  const bool setting =
      argc == 4 && (std::string_view(argv[2]) == "ether" || std::string_view(argv[2]) == "lladdr");
  if (!showing && !setting) {
    std::fputs(
        "usage: ifconfig -a\n       ifconfig interface\n       ifconfig interface ether address\n",
        stderr);
    return 1;
  }
  const std::string device = argv[1];
  if (!isValidDeviceName(device)) return doesNotExist(device);
  return showing ? show(device) : setEther(device, argv[3]);
}
