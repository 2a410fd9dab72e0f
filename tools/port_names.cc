// SPDX-License-Identifier: Apache-2.0
#include "tools/port_names.h"

#include <net/if.h>
#include <net/if_arp.h>

#include <algorithm>
#include <set>

#include "tools/tool_output.h"

namespace orvane::tools {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Splits a line into words separated by blanks.
std::vector<std::string_view> wordsOf(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && isBlank(line[at])) ++at;
    const std::size_t start = at;
    while (at < line.size() && !isBlank(line[at])) ++at;
    if (at > start) words.push_back(line.substr(start, at - start));
  }
  return words;
}

template <typename Visit>
void forEachLine(std::string_view text, Visit visit) {
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    visit(++number, line);
  }
}

bool isAllZero(const LinkLayerAddress& address) {
  return std::all_of(address.begin(), address.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

PortsConf parsePortsConf(std::string_view text) {
  PortsConf conf;
  forEachLine(text, [&](std::size_t number, std::string_view line) {
    line = line.substr(0, line.find('#'));
    const std::vector<std::string_view> words = wordsOf(line);
    if (words.empty()) return;
    const auto problem = [&](const char* reason) {
      conf.problems.push_back("line " + std::to_string(number) + ": " + reason);
    };
    if (words.size() != 2)
      return problem("expected \"ethernet NAME\", \"wifi NAME\" or \"ignore NAME\"");
    PortKind kind;
    if (words[0] == "ethernet") {
      kind = PortKind::ethernet;
    } else if (words[0] == "wifi") {
      kind = PortKind::wifi;
    } else if (words[0] == "ignore") {
      kind = PortKind::ignore;
    } else {
      return problem("unknown kind (ethernet, wifi or ignore)");
    }
    if (!isValidDeviceName(words[1])) return problem("not a network interface name");
    conf.entries[std::string(words[1])] = kind;
  });
  return conf;
}

std::optional<PortKind> portKindOf(const LinkState& link, const LinkFacts& facts,
                                   const PortsConf& conf) {
  if (link.type != ARPHRD_ETHER || (link.flags & IFF_LOOPBACK) != 0) return std::nullopt;
  if (const auto declared = conf.entries.find(link.name); declared != conf.entries.end()) {
    if (declared->second == PortKind::ignore) return std::nullopt;
    return declared->second;
  }
  if (!facts.hasDevice) return std::nullopt;
  return facts.wireless ? PortKind::wifi : PortKind::ethernet;
}

std::string portKey(const LinkState& link, const LinkFacts& facts) {
  const LinkLayerAddress& permanent =
      !link.permanentAddress.empty() ? link.permanentAddress : facts.recordedPermanentAddress;
  if (permanent.size() == 6 && !isAllZero(permanent)) {
    return "address " + formatLinkLayerAddress(permanent);
  }
  return "name " + link.name;
}

std::optional<unsigned> enNumber(std::string_view name) {
  if (name.size() < 3 || name.size() > 6 || name.substr(0, 2) != "en") return std::nullopt;
  const std::string_view digits = name.substr(2);
  if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
  unsigned number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  return number;
}

NameRecord parseNameRecord(std::string_view text) {
  NameRecord record;
  std::set<unsigned> taken;
  forEachLine(text, [&](std::size_t, std::string_view line) {
    const std::vector<std::string_view> words = wordsOf(line);
    if (words.size() != 3) return;
    const auto number = enNumber(words[0]);
    if (!number || taken.count(*number) != 0) return;
    if (words[1] == "address") {
      const auto address = parseEtherAddress(words[2]);
      if (!address) return;
      record[std::string("address ") +
             formatLinkLayerAddress(LinkLayerAddress(address->begin(), address->end()))] = *number;
    } else if (words[1] == "name" && isValidDeviceName(words[2])) {
      record["name " + std::string(words[2])] = *number;
    } else {
      return;
    }
    taken.insert(*number);
  });
  return record;
}

std::string formatNameRecord(const NameRecord& record) {
  std::vector<std::pair<unsigned, std::string>> byNumber;
  for (const auto& [key, number] : record) byNumber.emplace_back(number, key);
  std::sort(byNumber.begin(), byNumber.end());
  std::string text;
  for (const auto& [number, key] : byNumber) {
    text += "en" + std::to_string(number) + " " + key + "\n";
  }
  return text;
}

std::vector<unsigned> assignPortNumbers(NameRecord& record,
                                        const std::vector<NamedPortCandidate>& candidates) {
  std::set<unsigned> taken;
  for (const auto& entry : record) taken.insert(entry.second);
  // Ports already named as a Mac would name them keep that name.
  for (const NamedPortCandidate& port : candidates) {
    if (record.count(port.key) != 0) continue;
    const auto own = enNumber(port.kernelName);
    if (own && taken.insert(*own).second) record[port.key] = *own;
  }
  std::vector<const NamedPortCandidate*> fresh;
  for (const NamedPortCandidate& port : candidates) {
    if (record.count(port.key) == 0) fresh.push_back(&port);
  }
  std::stable_sort(fresh.begin(), fresh.end(), [](const auto* a, const auto* b) {
    if (a->removable != b->removable) return !a->removable;
    return a->index < b->index;
  });
  unsigned next = 0;
  for (const NamedPortCandidate* port : fresh) {
    if (record.count(port->key) != 0) continue;  // two links with one key: the first names it
    while (taken.count(next) != 0) ++next;
    taken.insert(next);
    record[port->key] = next;
  }
  std::vector<unsigned> numbers;
  for (const NamedPortCandidate& port : candidates) numbers.push_back(record.at(port.key));
  return numbers;
}

std::vector<std::string> portDisplayNames(const std::vector<PortKind>& kinds) {
  std::vector<std::string> names;
  unsigned ethernet = 0;
  unsigned wifi = 0;
  for (PortKind kind : kinds) {
    const bool isWifi = kind == PortKind::wifi;
    const unsigned count = isWifi ? ++wifi : ++ethernet;
    std::string name = isWifi ? "Wi-Fi" : "Ethernet";
    if (count > 1) name += " " + std::to_string(count);
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace orvane::tools
