// SPDX-License-Identifier: Apache-2.0
// MACCore::Port: one Ethernet or Wi-Fi port of the port listing.
#pragma once

#include <string>

namespace orvane::MACCore {

struct Port {
  std::string name;      // the "Hardware Port: " value, unchanged
  std::string device;    // en followed by digits
  std::string hardware;  // the port's own address, canonical MAC text
  bool wifi = false;     // true for Wi-Fi, false for Ethernet

  // Texts compare by canonical equivalence, then the flag.
  friend bool operator==(const Port& a, const Port& b);
};

}  // namespace orvane::MACCore
