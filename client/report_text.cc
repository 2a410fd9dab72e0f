#include "client/report_text.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include <unicode/utf8.h>

#include "core/mac_address.h"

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

constexpr std::size_t kColumns = 9;
using Row = std::array<std::string, kColumns>;

}  // namespace

std::string interfaceTable(const std::vector<NetworkInterface>& interfaces,
                           const std::map<std::string, std::string>& vendors) {
  if (interfaces.empty()) return "No Ethernet or Wi-Fi interfaces found.\n";
  std::vector<Row> rows;
  rows.push_back({"DEVICE", "PORT", "TYPE", "CURRENT ADDRESS", "HARDWARE ADDRESS", "LINK", "IPV4",
                  "DEFAULT ROUTE", "VENDOR"});
  for (const NetworkInterface& i : interfaces) {
    const auto vendor = vendors.find(i.hardwareMAC);
    rows.push_back(
        {printable(i.id), printable(i.name), i.wifi ? "Wi-Fi" : "Ethernet",
         printable(i.currentMAC) + (isLocallyAdministeredMAC(i.currentMAC) ? " (random)" : ""),
         printable(i.hardwareMAC), i.connected ? "up" : "down", i.ipv4 ? printable(*i.ipv4) : "-",
         i.defaultRoute ? "yes" : "no", vendor != vendors.end() ? printable(vendor->second) : "-"});
  }
  std::array<std::size_t, kColumns> widths{};
  for (const Row& row : rows) {
    for (std::size_t c = 0; c < kColumns; ++c) {
      widths[c] = std::max(widths[c], displayWidth(row[c]));
    }
  }
  std::string out;
  for (const Row& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < kColumns; ++c) {
      line += row[c];
      if (c + 1 < kColumns) line += std::string(widths[c] - displayWidth(row[c]) + 2, ' ');
    }
    out += line + "\n";
  }
  return out;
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
  if (!r.commandMessage.empty()) {
    out += "Change command: " + printable(r.commandMessage) + "\n";
  }
  return out;
}

}  // namespace orvane::client
