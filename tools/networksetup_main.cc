// networksetup stand-in: `networksetup -listallhardwareports` from the
// kernel's links.
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "tools/link_facts.h"
#include "tools/netlink.h"
#include "tools/tool_output.h"

using namespace orvane::tools;

int main(int argc, char** argv) {
  if (argc != 2 || std::string_view(argv[1]) != "-listallhardwareports") {
    std::fputs("Usage: networksetup -listallhardwareports\n", stderr);
    return 1;
  }
  auto links = listLinks();
  if (auto* error = std::get_if<NetlinkError>(&links)) {
    std::fprintf(stderr, "** Error: Unable to list the network interfaces: %s\n",
                 std::strerror(error->code));
    return 1;
  }
  std::vector<HardwarePort> ports;
  for (const LinkState& link : std::get<std::vector<LinkState>>(links)) {
    if (auto port = hardwarePortFor(link, readLinkFacts(link.name))) ports.push_back(*port);
  }
  std::fputs(formatHardwarePorts(ports).c_str(), stdout);
  return 0;
}
