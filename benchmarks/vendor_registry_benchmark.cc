// SPDX-License-Identifier: Apache-2.0
// Reading the IEEE registries for the vendors of a few addresses, as
// `orvanectl list` does once per run: a registry the size of the MA-L file
// (about 32,000 rows, 3 MB) in the pieces a file read gives.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "client/vendor_registry.h"

namespace {

std::string syntheticRegistry(int rows) {
  std::string text = "Registry,Assignment,Organization Name,Organization Address\r\n";
  char line[256];
  for (int i = 0; i < rows; ++i) {
    // Every tenth name and address quoted, with a comma, as in the real file.
    std::snprintf(line, sizeof line,
                  i % 10 == 0
                      ? "MA-L,%06X,\"Vendor %d, Inc.\",\"%d Some Street, Some Town US %05d \"\r\n"
                      : "MA-L,%06X,Vendor %d,%d Some Street Some Town US %05d \r\n",
                  (i * 2654435761u) & 0xFCFFFF, i, i, i);
    text += line;
  }
  return text;
}

void BM_VendorsOfThreeAddresses(benchmark::State& state) {
  const std::string registry = syntheticRegistry(32'000);
  const std::vector<std::string> addresses = {"00:1b:21:0a:0b:0c", "a4:83:e7:00:00:01",
                                              "08:ea:44:00:00:01"};
  constexpr std::size_t kPiece = 64 * 1024;
  for (auto _ : state) {
    orvane::client::VendorRegistry vendors(addresses);
    for (std::size_t at = 0; at < registry.size(); at += kPiece) {
      vendors.feed(std::string_view(registry).substr(at, kPiece));
    }
    vendors.endFile();
    benchmark::DoNotOptimize(vendors.vendorOf(addresses[0]));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * registry.size()));
}
BENCHMARK(BM_VendorsOfThreeAddresses)->Unit(benchmark::kMillisecond);

}  // namespace
