// SPDX-License-Identifier: Apache-2.0
#include "platform/codesign/signature/cms_digest_algorithms.h"

#include "platform/codesign/signature/der_reader.h"

namespace orvane::codesign {
namespace {

// 2.16.840.1.101.3.4.2.1, id-sha256.
constexpr std::string_view kSha256Oid("\x60\x86\x48\x01\x65\x03\x04\x02\x01", 9);
constexpr std::string_view kSignedDataOid("\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02", 9);

}  // namespace

bool announcesOnlySha256(std::string_view der) {
  auto contentInfo = der::expect(der, der::kSequence);
  if (!contentInfo) return false;
  auto contentType = der::expect(*contentInfo, der::kObjectIdentifier);
  if (!contentType || *contentType != kSignedDataOid) return false;
  auto content = der::expect(*contentInfo, der::kExplicitZero);
  if (!content) return false;
  auto signedData = der::expect(*content, der::kSequence);
  if (!signedData || !der::expect(*signedData, der::kInteger)) return false;
  auto digestAlgorithms = der::expect(*signedData, der::kSet);
  if (!digestAlgorithms) return false;
  auto algorithm = der::expect(*digestAlgorithms, der::kSequence);
  if (!algorithm || !digestAlgorithms->empty()) return false;
  auto identifier = der::expect(*algorithm, der::kObjectIdentifier);
  if (!identifier || *identifier != kSha256Oid) return false;
  if (algorithm->empty()) return true;
  auto parameters = der::expect(*algorithm, der::kNull);
  return parameters && parameters->empty() && algorithm->empty();
}

}  // namespace orvane::codesign
