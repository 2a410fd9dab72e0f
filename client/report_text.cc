// SPDX-License-Identifier: Apache-2.0
#include "client/report_text.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <utility>

#include <unicode/utf8.h>

#include "core/mac_address.h"
#include "protocol/authorization_refusal.h"
#include "protocol/refusal_texts.h"

namespace orvane::client {

namespace {

// Controls that reorder what a terminal shows, and the two separators that
// break lines.
bool isFormattingControl(UChar32 c) {
  return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
}

void appendEscape(std::string& out, const char* format, unsigned value) {
  char escape[16];
  std::snprintf(escape, sizeof escape, format, value);
  out += escape;
}

// Tool output reaches the terminal here; escape sequences in it must not.
std::string escapedForTerminal(std::string_view text, bool keepLines) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      for (std::int32_t j = start; j < i; ++j) appendEscape(out, "\\x%02x", bytes[j]);
    } else if (keepLines && (c == '\n' || c == '\t')) {
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      appendEscape(out, "\\x%02x", static_cast<unsigned>(c));
    } else if ((c >= 0x80 && c <= 0x9f) || isFormattingControl(c)) {
      appendEscape(out, "\\u%04x", static_cast<unsigned>(c));
    } else {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

}  // namespace

std::string printable(std::string_view text) { return escapedForTerminal(text, false); }

std::string printableLines(std::string_view text) { return escapedForTerminal(text, true); }

namespace {

// Columns are aligned by code points, which is right for the usual texts.
std::size_t displayWidth(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  }));
}

// At most `limit` code points, the last "…" when cut.
std::string cutToWidth(std::string_view text, std::size_t limit) {
  if (displayWidth(text) <= limit) return std::string(text);
  if (limit == 0) return "";
  std::size_t kept = 0;
  std::size_t end = 0;
  while (end < text.size()) {
    std::size_t next = end + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xc0) == 0x80) ++next;
    if (kept + 1 == limit) break;
    ++kept;
    end = next;
  }
  return std::string(text.substr(0, end)) + "\u2026";
}

std::string noted(const std::map<std::string, std::string>& notes, const std::string& key) {
  const auto found = notes.find(key);
  return found != notes.end() ? printable(found->second) : "";
}

std::string currentAddress(const NetworkInterface& i) {
  // The sandbox's and some adapters' own addresses are locally
  // administered too: only an address in place of the hardware's is random.
  const bool random = i.currentMAC != i.hardwareMAC && isLocallyAdministeredMAC(i.currentMAC);
  return printable(i.currentMAC) + (random ? " (random)" : "");
}

// The kernel's name of the device, when it is another name than the
// device's.
std::string kernelName(const NetworkInterface& i, const InterfaceNotes& notes) {
  const std::string name = noted(notes.kernelNames, i.id);
  return name == printable(i.id) ? "" : name;
}

enum class Column { device, kernel, port, type, current, hardware, link, ipv4, route, vendor };

struct TableColumn {
  Column column;
  std::string_view header;
};

constexpr TableColumn kTableColumns[] = {
    {Column::device, "DEVICE"},
    {Column::kernel, "KERNEL"},
    {Column::port, "PORT"},
    {Column::type, "TYPE"},
    {Column::current, "CURRENT ADDRESS"},
    {Column::hardware, "HARDWARE ADDRESS"},
    {Column::link, "LINK"},
    {Column::ipv4, "IPV4"},
    {Column::route, "ROUTE"},
    {Column::vendor, "VENDOR"},
};
constexpr std::size_t kColumnCount = std::size(kTableColumns);

// How a table too wide for its width is made narrower, one step after
// another until it fits: a column is cut to no less than `shortest`
// characters, or goes (`shortest` 0). TYPE repeats what most port names
// say; a long port name ("Thunderbolt Ethernet Slot 1") is cut before any
// column that says something of its own goes. DEVICE and CURRENT ADDRESS
// always stay.
struct FitStep {
  Column column;
  std::size_t shortest;
};

constexpr FitStep kFitSteps[] = {
    {Column::type, 0},     {Column::port, 12}, {Column::vendor, 12}, {Column::vendor, 0},
    {Column::route, 0},    {Column::ipv4, 0},  {Column::link, 0},    {Column::kernel, 0},
    {Column::hardware, 0}, {Column::port, 1},
};

std::string cell(Column column, const NetworkInterface& i, const InterfaceNotes& notes) {
  switch (column) {
    case Column::device:
      return printable(i.id);
    case Column::kernel: {
      const std::string name = kernelName(i, notes);
      return name.empty() ? "-" : name;
    }
    case Column::port:
      return printable(i.name);
    case Column::type:
      return i.wifi ? "Wi-Fi" : "Ethernet";
    case Column::current:
      return currentAddress(i);
    case Column::hardware:
      return printable(i.hardwareMAC);
    case Column::link:
      return i.connected ? "up" : "down";
    case Column::ipv4:
      return i.ipv4 ? printable(*i.ipv4) : "-";
    case Column::route:
      return i.defaultRoute ? "default" : "-";
    case Column::vendor: {
      const std::string vendor = noted(notes.vendors, i.hardwareMAC);
      return vendor.empty() ? "-" : vendor;
    }
  }
  return "";
}

}  // namespace

std::string shortened(std::string_view text, std::size_t limit) { return cutToWidth(text, limit); }

std::string noPortsText() {
  return std::string("No Ethernet or Wi-Fi interfaces found.\n") +
         "Links the rules leave out can be named as ports in " + kPortsConfiguration +
         " (see OrvaneHelper(8)).\n";
}

std::string interfaceTable(const std::vector<NetworkInterface>& interfaces,
                           const InterfaceNotes& notes, std::size_t width) {
  if (interfaces.empty()) return noPortsText();
  std::array<bool, kColumnCount> shown{};
  std::array<std::size_t, kColumnCount> widths{};
  std::vector<std::array<std::string, kColumnCount>> rows(interfaces.size() + 1);
  for (std::size_t c = 0; c < kColumnCount; ++c) {
    rows[0][c] = kTableColumns[c].header;
    for (std::size_t r = 0; r < interfaces.size(); ++r) {
      rows[r + 1][c] = cell(kTableColumns[c].column, interfaces[r], notes);
    }
    for (const auto& row : rows) widths[c] = std::max(widths[c], displayWidth(row[c]));
    shown[c] = true;
  }
  const auto column = [](Column wanted) {
    return static_cast<std::size_t>(
        std::find_if(std::begin(kTableColumns), std::end(kTableColumns),
                     [&](const TableColumn& c) { return c.column == wanted; }) -
        std::begin(kTableColumns));
  };
  shown[column(Column::kernel)] =
      std::any_of(interfaces.begin(), interfaces.end(),
                  [&](const NetworkInterface& i) { return !kernelName(i, notes).empty(); });

  const auto total = [&] {
    std::size_t sum = 0;
    std::size_t count = 0;
    for (std::size_t c = 0; c < kColumnCount; ++c) {
      if (!shown[c]) continue;
      sum += widths[c];
      ++count;
    }
    return sum + (count > 0 ? 2 * (count - 1) : 0);
  };
  for (const FitStep& step : kFitSteps) {
    if (total() <= width) break;
    const std::size_t c = column(step.column);
    if (!shown[c]) continue;
    if (step.shortest == 0) {
      shown[c] = false;
    } else if (widths[c] > step.shortest) {
      widths[c] -= std::min(widths[c] - step.shortest, total() - width);
    }
  }

  std::string out;
  for (auto& row : rows) {
    std::string line;
    std::size_t last = 0;
    for (std::size_t c = 0; c < kColumnCount; ++c) {
      if (shown[c]) last = c;
    }
    for (std::size_t c = 0; c < kColumnCount; ++c) {
      if (!shown[c]) continue;
      const std::string text = cutToWidth(row[c], widths[c]);
      line += text;
      if (c != last) line += std::string(widths[c] - displayWidth(text) + 2, ' ');
    }
    out += line + "\n";
  }
  return out;
}

std::string interfaceDetails(const NetworkInterface& i, const InterfaceNotes& notes) {
  std::vector<std::pair<std::string_view, std::string>> lines{{"Device", printable(i.id)}};
  if (const std::string kernel = kernelName(i, notes); !kernel.empty()) {
    lines.emplace_back("Kernel name", kernel);
  }
  lines.insert(lines.end(), {{"Port", printable(i.name)},
                             {"Type", i.wifi ? "Wi-Fi" : "Ethernet"},
                             {"Current address", currentAddress(i)},
                             {"Hardware address",
                              printable(i.hardwareMAC) +
                                  (notes.withoutPermanentAddress.count(i.id) != 0
                                       ? " (the current one: the link has no permanent address)"
                                       : "")},
                             {"Vendor", cell(Column::vendor, i, notes)},
                             {"Link", i.connected ? "up" : "down"},
                             {"IPv4", i.ipv4 ? printable(*i.ipv4) : "-"},
                             {"Default route", i.defaultRoute ? "yes" : "no"}});
  std::string out;
  for (const auto& [name, value] : lines) {
    out += std::string(name) + ":" + std::string(17 - name.size(), ' ') + value + "\n";
  }
  return out;
}

std::string stableKeyNote(std::string_view device, std::string_view kernelName) {
  return printable(device) +
         " has no permanent hardware address: its stable address is derived from its kernel "
         "name " +
         printable(kernelName) + " and changes if the link is renamed.\n";
}

std::string resultText(const MACResult& r) {
  std::string device = printable(r.interface);
  std::string out;
  if (r.verified) {
    out = device + ": the address is now " + printable(r.actual) + " (verified).\n";
  } else if (r.actual.empty()) {
    out = device + ": asked for " + printable(r.expected) +
          ", but the interface shows no address afterwards (not verified).\n";
  } else {
    out = device + ": asked for " + printable(r.expected) + ", but the interface shows " +
          printable(r.actual) + " (not verified).\n";
  }
  out += "Link: " + std::string(r.connected ? "up" : "down");
  out += r.ipv4 ? "; IPv4 " + printable(*r.ipv4) : "; no IPv4 address";
  out += ".\n";
  // "ifconfig status 0: " when the command said nothing: no dangling ": ".
  std::string_view message = r.commandMessage;
  while (!message.empty() && message.back() == ' ') message.remove_suffix(1);
  if (!message.empty() && message.back() == ':') message.remove_suffix(1);
  if (!message.empty()) out += "Change command: " + printable(message) + "\n";
  return out;
}

namespace {

// A JSON string of UTF-8 text: quotes, backslashes and controls escaped.
std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      appendEscape(out, "\\u%04x", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

std::string dryRunJSON(std::string_view device, std::string_view address) {
  return "{\"interface\":" + jsonString(device) + ",\"expected\":" + jsonString(address) + "}\n";
}

bool canBeMACAddress(std::string_view typed) { return normalizeMAC(typed).has_value(); }

std::string_view authorizationRemedy(std::string_view helperText) {
  if (helperText == kNotAuthorizedText) {
    return "the system's polkit rules do not allow this user; ask an administrator, or run "
           "it as root";
  }
  if (helperText == kAuthenticationRequiredText) {
    return "run it in a desktop session, whose authentication agent asks for the password, "
           "or at a terminal, where orvanectl asks; or as root";
  }
  if (helperText == kAuthorizationUnavailableText) {
    return "polkit does not answer on the system bus: start polkit (systemctl start "
           "polkit), or run it as root";
  }
  if (helperText == kAuthorizationTimedOutText) {
    return "the password was not given in time; try again, or run it as root";
  }
  return {};
}

std::string refusalText(std::string_view helperText, std::string_view device,
                        std::string_view typedAddress,
                        const std::optional<std::vector<std::string>>& ports) {
  const std::string text(helperText);
  if (helperText == kInvalidUnicastMACText) {
    if (typedAddress.empty()) return shortened(device) + ": " + text;
    std::string why;
    if (!canBeMACAddress(typedAddress)) {
      why = "six pairs of hexadecimal digits joined by \":\", for example 02:11:22:33:44:55";
    } else if (const auto bytes = macBytes(*normalizeMAC(typedAddress));
               bytes && ((*bytes)[0] & 1) != 0) {
      why = "a group address: the first byte is odd";
    } else {
      why = "not an address a port can use";
    }
    return shortened(typedAddress) + ": " + text + " (" + why + ")";
  }
  if (helperText == kInterfaceMissingText) return shortened(device) + ": " + text;
  if (const std::string_view remedy = authorizationRemedy(helperText); !remedy.empty()) {
    return shortened(device) + ": " + text + " (" + std::string(remedy) + ")";
  }
  if (helperText != kUnrecognizedDeviceText) return text;
  std::string out = shortened(device) + ": " + text;
  if (!ports) return out;
  if (ports->empty()) {
    return out + " (no Ethernet or Wi-Fi ports here; " + kPortsConfiguration +
           " can name links as ports)";
  }
  constexpr std::size_t kShownPorts = 16;
  out += " (ports: ";
  for (std::size_t n = 0; n < ports->size() && n < kShownPorts; ++n) {
    if (n > 0) out += ", ";
    out += shortened((*ports)[n]);
  }
  if (ports->size() > kShownPorts) out += ", \u2026";
  return out + ")";
}

}  // namespace orvane::client
