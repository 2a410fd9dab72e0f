// SPDX-License-Identifier: Apache-2.0
// The readers on 1, 4 and 16 MiB of generated tool output: both must stay
// linear in the input, with no per-line copy or conversion of the whole text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "parsing/hardware_ports.h"
#include "parsing/interface_status.h"
#include "text/utf8.h"

namespace {

// A port listing of many blocks: Wi-Fi, Ethernet and bridge ports, with CR LF
// line ends, indentation and no-break spaces as the readers meet them.
std::string portListing(std::size_t targetSize) {
  std::string out;
  char line[128];
  for (unsigned i = 0; out.size() < targetSize; ++i) {
    const char* name = i % 3 == 0   ? "Wi-Fi"
                       : i % 3 == 1 ? "USB 10/100/1000 LAN Ethernet"
                                    : "Thunderbolt Bridge";
    std::snprintf(line, sizeof line,
                  "\r\nHardware Port: %s\r\n\tDevice: %s%u\r\n\u00A0Ethernet Address: "
                  "%02X:%02x:%02x:%02x:%02x:%02x\r\n",
                  name, i % 3 == 2 ? "bridge" : "en", i, (i * 4) & 0xFC, (i >> 8) & 0xFF, i & 0xFF,
                  0x10u, 0x20u, 0x30u);
    out += line;
  }
  out += "\r\nVLAN Configurations\r\n===================\r\n";
  return out;
}

// A configuration text whose "ether" line comes last, after many inet6 lines.
std::string configurationText(std::size_t targetSize) {
  std::string out = "en0: flags=8863<UP,BROADCAST,SMART,RUNNING,SIMPLEX,MULTICAST> mtu 1500\n";
  char line[128];
  for (unsigned i = 0; out.size() < targetSize; ++i) {
    std::snprintf(line, sizeof line, "\tinet6 fe80::%x:%x%%en0 prefixlen 64 secured scopeid 0xe\n",
                  i, i * 7);
    out += line;
  }
  out += "\tether a4:83:e7:0b:1c:2d\n\tstatus: active\n";
  return out;
}

void BM_parseHardwarePorts(benchmark::State& state) {
  const std::string listing = portListing(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    benchmark::DoNotOptimize(orvane::parseHardwarePorts(listing));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * listing.size()));
}
BENCHMARK(BM_parseHardwarePorts)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_interfaceValue(benchmark::State& state) {
  const std::string configuration =
      configurationText(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    benchmark::DoNotOptimize(orvane::interfaceValue("ether", configuration));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * configuration.size()));
}
BENCHMARK(BM_interfaceValue)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

// Every tool's output passes through here before it is parsed: a port
// listing of 1 KiB (as a run gives) and of 1 MiB, all well formed.
void BM_decodeUTF8Repairing(benchmark::State& state) {
  const std::string listing = portListing(static_cast<std::size_t>(state.range(0)) << 10);
  for (auto _ : state) {
    benchmark::DoNotOptimize(orvane::text::decodeUTF8Repairing(listing));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * listing.size()));
}
BENCHMARK(BM_decodeUTF8Repairing)->Arg(1)->Arg(1024);

}  // namespace
