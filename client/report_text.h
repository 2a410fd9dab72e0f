// What orvanectl shows people: the interface list as a table and an address
// change's result in words. Pure functions of the decoded records.
#pragma once

#include <string>
#include <vector>

#include "records/mac_result.h"
#include "records/network_interface.h"

namespace orvane::client {

// One header line and one line per interface, columns aligned; a sentence
// when there are none. Control characters in texts are shown as "?".
std::string interfaceTable(const std::vector<NetworkInterface>& interfaces);

// A few lines saying whether the change took effect, and what the change
// command said.
std::string resultText(const MACResult& result);

}  // namespace orvane::client
