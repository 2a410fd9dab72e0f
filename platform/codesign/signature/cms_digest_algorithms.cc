// SPDX-License-Identifier: Apache-2.0
#include "platform/codesign/signature/cms_digest_algorithms.h"

#include <openssl/asn1.h>

#include <optional>

namespace orvane::codesign {
namespace {

struct Element {
  int tag = 0;
  int tagClass = 0;
  bool constructed = false;
  std::string_view contents;
};

// The next element of `der` with a definite length inside it; advances past it.
std::optional<Element> next(std::string_view& der) {
  const auto* at = reinterpret_cast<const unsigned char*>(der.data());
  long length = 0;
  Element element;
  const int flags =
      ASN1_get_object(&at, &length, &element.tag, &element.tagClass, static_cast<long>(der.size()));
  // 0x80: unreadable; 0x01: indefinite length, which DER never uses.
  if ((flags & 0x80) != 0 || (flags & 0x01) != 0) return std::nullopt;
  const auto header =
      static_cast<std::size_t>(at - reinterpret_cast<const unsigned char*>(der.data()));
  if (length < 0 || static_cast<std::size_t>(length) > der.size() - header) return std::nullopt;
  element.constructed = (flags & V_ASN1_CONSTRUCTED) != 0;
  element.contents = der.substr(header, static_cast<std::size_t>(length));
  der.remove_prefix(header + static_cast<std::size_t>(length));
  return element;
}

std::optional<std::string_view> expect(std::string_view& der, int tagClass, int tag,
                                       bool constructed) {
  auto element = next(der);
  if (!element || element->tagClass != tagClass || element->tag != tag ||
      element->constructed != constructed) {
    return std::nullopt;
  }
  return element->contents;
}

constexpr int kUniversal = V_ASN1_UNIVERSAL;
constexpr int kContext = V_ASN1_CONTEXT_SPECIFIC;

// 2.16.840.1.101.3.4.2.1, id-sha256.
constexpr std::string_view kSha256Oid("\x60\x86\x48\x01\x65\x03\x04\x02\x01", 9);
constexpr std::string_view kSignedDataOid("\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02", 9);

}  // namespace

bool announcesOnlySha256(std::string_view der) {
  auto contentInfo = expect(der, kUniversal, V_ASN1_SEQUENCE, true);
  if (!contentInfo) return false;
  auto contentType = expect(*contentInfo, kUniversal, V_ASN1_OBJECT, false);
  if (!contentType || *contentType != kSignedDataOid) return false;
  auto content = expect(*contentInfo, kContext, 0, true);
  if (!content) return false;
  auto signedData = expect(*content, kUniversal, V_ASN1_SEQUENCE, true);
  if (!signedData || !expect(*signedData, kUniversal, V_ASN1_INTEGER, false)) return false;
  auto digestAlgorithms = expect(*signedData, kUniversal, V_ASN1_SET, true);
  if (!digestAlgorithms) return false;
  auto algorithm = expect(*digestAlgorithms, kUniversal, V_ASN1_SEQUENCE, true);
  if (!algorithm || !digestAlgorithms->empty()) return false;
  auto identifier = expect(*algorithm, kUniversal, V_ASN1_OBJECT, false);
  if (!identifier || *identifier != kSha256Oid) return false;
  if (algorithm->empty()) return true;
  auto parameters = expect(*algorithm, kUniversal, V_ASN1_NULL, false);
  return parameters && parameters->empty() && algorithm->empty();
}

}  // namespace orvane::codesign
