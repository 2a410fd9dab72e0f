// SPDX-License-Identifier: Apache-2.0
// networksetup stand-in: `networksetup -listallhardwareports` from the
// kernel's links. Each Ethernet and Wi-Fi port is listed under its en<N>
// name, which this tool gives it (a kernel alternative name) the first time
// it sees the port and keeps in the state directory.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tools/link_facts.h"
#include "tools/netlink.h"
#include "tools/port_names.h"
#include "tools/port_record.h"
#include "tools/tool_output.h"

using namespace orvane::tools;
using orvane::Result;
using orvane::Status;

namespace {

struct Port {
  LinkState link;
  LinkFacts facts;
  PortKind kind;
  unsigned number = 0;
};

bool hasName(const LinkState& link, const std::string& name) {
  return link.name == name || std::find(link.alternativeNames.begin(), link.alternativeNames.end(),
                                        name) != link.alternativeNames.end();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string_view(argv[1]) != "-listallhardwareports") {
    std::fputs("Usage: networksetup -listallhardwareports\n", stderr);
    return 1;
  }
  auto links = listLinks();
  if (!links) {
    std::fprintf(stderr, "** Error: Unable to list the network interfaces: %s\n",
                 std::strerror(links.error().code));
    return 1;
  }

  Result<std::string> confText = readPortsConf(ORVANE_PORTS_CONF);
  if (!confText) std::fprintf(stderr, "networksetup: %s\n", confText.error().reason.c_str());
  const PortsConf conf = parsePortsConf(confText ? confText.value() : std::string());
  for (const std::string& problem : conf.problems) {
    std::fprintf(stderr, "networksetup: %s: %s (skipped)\n", ORVANE_PORTS_CONF, problem.c_str());
  }

  std::vector<Port> ports;
  for (LinkState& link : links.value()) {
    LinkFacts facts = readLinkFacts(link.name);
    if (auto kind = portKindOf(link, facts, conf)) {
      ports.push_back({std::move(link), std::move(facts), *kind});
    }
  }

  if (!ports.empty()) {
    std::vector<NamedPortCandidate> candidates;
    for (const Port& port : ports) {
      candidates.push_back(
          {portKey(port.link, port.facts), port.link.name, port.facts.removable, port.link.index});
    }
    const Status kept = updateNameRecord(ORVANE_PORT_STATE_DIR, [&](NameRecord& record) {
      const std::vector<unsigned> numbers = assignPortNumbers(record, candidates);
      for (std::size_t i = 0; i < ports.size(); ++i) ports[i].number = numbers[i];
    });
    if (!kept) std::fprintf(stderr, "networksetup: %s\n", kept.error().reason.c_str());
  }
  std::stable_sort(ports.begin(), ports.end(),
                   [](const Port& a, const Port& b) { return a.number < b.number; });

  std::vector<Port> named;
  for (Port& port : ports) {
    const std::string name = "en" + std::to_string(port.number);
    // Two links with one permanent address: the name is the first one's.
    if (!named.empty() && named.back().number == port.number) {
      std::fprintf(stderr, "networksetup: %s: %s is %s's already\n", port.link.name.c_str(),
                   name.c_str(), named.back().link.name.c_str());
      continue;
    }
    if (!hasName(port.link, name)) {
      const NetlinkStatus added = addAlternativeName(port.link.index, name);
      if (!added) {
        // Another link holds the name (given by hand), or this kernel or
        // user cannot give names: the port cannot be reached as `name`.
        std::fprintf(stderr, "networksetup: %s: cannot name it %s: %s\n", port.link.name.c_str(),
                     name.c_str(), std::strerror(added.error().code));
        continue;
      }
    }
    named.push_back(std::move(port));
  }

  std::vector<PortKind> kinds;
  for (const Port& port : named) kinds.push_back(port.kind);
  const std::vector<std::string> portNames = portDisplayNames(kinds);
  std::vector<HardwarePort> listing;
  for (std::size_t i = 0; i < named.size(); ++i) {
    listing.push_back(hardwarePortFor(named[i].link, named[i].facts,
                                      "en" + std::to_string(named[i].number), portNames[i]));
  }
  std::fputs(formatHardwarePorts(listing).c_str(), stdout);
  return 0;
}
