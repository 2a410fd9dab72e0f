// SPDX-License-Identifier: Apache-2.0
// Reader of the port listing: the Ethernet and Wi-Fi ports with an en device
// and an acceptable unicast address, in listing order.
#pragma once

#include <string_view>
#include <vector>

#include "core/port.h"

namespace orvane {

std::vector<MACCore::Port> parseHardwarePorts(std::string_view listing);

}  // namespace orvane
