// SPDX-License-Identifier: Apache-2.0
// route stand-in: `route [-n] get DESTINATION` prints the IPv4 route the
// kernel would use to reach DESTINATION.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "tools/netlink.h"
#include "tools/tool_output.h"

using namespace orvane::tools;

namespace {

constexpr int kUsageStatus = 64;  // EX_USAGE, as route(8) exits on bad usage

int usage() {
  std::fputs("usage: route [-dnqtv] command [[modifiers] args]\n", stderr);
  return kUsageStatus;
}

bool isNoRoute(int code) {
  return code == ENETUNREACH || code == EHOSTUNREACH || code == ESRCH || code == ENOENT;
}

}  // namespace

int main(int argc, char** argv) {
  int next = 1;
  // Output is always numeric, so the options only need to be well formed.
  while (next < argc && argv[next][0] == '-' &&
         std::strspn(argv[next] + 1, "dnqtv") == std::strlen(argv[next] + 1) &&
         argv[next][1] != '\0') {
    ++next;
  }
  if (next >= argc || std::string_view(argv[next]) != "get") return usage();
  ++next;
  if (next < argc && std::string_view(argv[next]) == "-inet") ++next;
  if (next + 1 != argc) return usage();

  const std::string_view text = argv[next];
  std::array<std::uint8_t, 4> destination{};
  if (text != "default") {
    const auto parsed = parseIPv4(text);
    if (!parsed) {
      std::fprintf(stderr, "route: bad address: %s\n", argv[next]);
      return 1;
    }
    destination = *parsed;
  }
  auto route = lookupRoute(destination);
  if (!route) {
    const int code = route.error().code;
    std::fprintf(stderr, "route: writing to routing socket: %s\n",
                 isNoRoute(code) ? "not in table" : std::strerror(code));
    return 1;
  }
  const std::string shown = std::to_string(destination[0]) + "." + std::to_string(destination[1]) +
                            "." + std::to_string(destination[2]) + "." +
                            std::to_string(destination[3]);
  std::fputs(formatRoute(text == "default" ? "default" : shown, route.value()).c_str(), stdout);
  return 0;
}
