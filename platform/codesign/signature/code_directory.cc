// SPDX-License-Identifier: Apache-2.0
#include "platform/codesign/signature/code_directory.h"

#include <algorithm>
#include <set>

namespace orvane::codesign {
namespace {

constexpr std::string_view kMagic = "ORVCDIR1";
constexpr std::uint32_t kVersion = 1;
constexpr std::uint8_t kDigestSHA256 = 1;
constexpr std::size_t kMaxText = 1024;
constexpr std::size_t kMaxEntitlements = 64;

void putU16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xff));
}
void putU32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xff));
}
void putU64(std::string& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xff));
}

bool acceptableText(std::string_view text, bool mayBeEmpty) {
  if (text.size() > kMaxText || (!mayBeEmpty && text.empty())) return false;
  return std::find(text.begin(), text.end(), '\0') == text.end();
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool take(std::size_t n, std::string_view& out) {
    if (n > bytes_.size() - position_) return false;
    out = bytes_.substr(position_, n);
    position_ += n;
    return true;
  }
  bool u8(std::uint8_t& v) {
    std::string_view s;
    if (!take(1, s)) return false;
    v = static_cast<std::uint8_t>(s[0]);
    return true;
  }
  template <typename T>
  bool unsignedBigEndian(T& v) {
    std::string_view s;
    if (!take(sizeof(T), s)) return false;
    v = 0;
    for (char c : s) v = static_cast<T>((v << 8) | static_cast<std::uint8_t>(c));
    return true;
  }
  bool text(std::string& out) {
    std::uint16_t length = 0;
    std::string_view s;
    if (!unsignedBigEndian(length) || !take(length, s)) return false;
    out.assign(s);
    return true;
  }
  bool atEnd() const { return position_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
};

}  // namespace

Result<std::string> encodeCodeDirectory(const CodeDirectory& d) {
  if (!acceptableText(d.identifier, false)) return Failure{"unusable signing identifier"};
  if (!acceptableText(d.teamIdentifier, true)) return Failure{"unusable team identifier"};
  if ((d.flags & ~kKnownFlags) != 0) return Failure{"unknown code directory flags"};
  if (d.entitlements.size() > kMaxEntitlements) return Failure{"too many entitlements"};
  std::set<std::string_view> keys;
  for (const auto& [key, value] : d.entitlements) {
    if (!acceptableText(key, false) || !acceptableText(value, true)) {
      return Failure{"unusable entitlement"};
    }
    if (!keys.insert(key).second) return Failure{"entitlement given twice: " + key};
  }
  std::string out(kMagic);
  putU32(out, kVersion);
  putU32(out, d.flags);
  putU64(out, d.signedLength);
  out.push_back(static_cast<char>(kDigestSHA256));
  out.append(reinterpret_cast<const char*>(d.contentDigest.data()), d.contentDigest.size());
  putU16(out, static_cast<std::uint16_t>(d.identifier.size()));
  out += d.identifier;
  putU16(out, static_cast<std::uint16_t>(d.teamIdentifier.size()));
  out += d.teamIdentifier;
  putU16(out, static_cast<std::uint16_t>(d.entitlements.size()));
  for (const auto& [key, value] : d.entitlements) {
    putU16(out, static_cast<std::uint16_t>(key.size()));
    out += key;
    putU16(out, static_cast<std::uint16_t>(value.size()));
    out += value;
  }
  return out;
}

Result<CodeDirectory> decodeCodeDirectory(std::string_view bytes) {
  Reader r(bytes);
  CodeDirectory d;
  std::string_view magic;
  std::uint32_t version = 0;
  std::uint8_t digestType = 0;
  std::string_view digest;
  if (!r.take(kMagic.size(), magic) || magic != kMagic) return Failure{"not a code directory"};
  if (!r.unsignedBigEndian(version) || version != kVersion) {
    return Failure{"unsupported code directory version"};
  }
  if (!r.unsignedBigEndian(d.flags) || !r.unsignedBigEndian(d.signedLength) || !r.u8(digestType) ||
      !r.take(d.contentDigest.size(), digest)) {
    return Failure{"truncated code directory"};
  }
  if (digestType != kDigestSHA256) return Failure{"unsupported digest type"};
  std::copy(digest.begin(), digest.end(), d.contentDigest.begin());
  std::uint16_t count = 0;
  if (!r.text(d.identifier) || !r.text(d.teamIdentifier) || !r.unsignedBigEndian(count)) {
    return Failure{"truncated code directory"};
  }
  for (std::uint16_t i = 0; i < count; ++i) {
    std::string key, value;
    if (!r.text(key) || !r.text(value)) return Failure{"truncated code directory"};
    d.entitlements.emplace_back(std::move(key), std::move(value));
  }
  if (!r.atEnd()) return Failure{"trailing bytes after the code directory"};
  // Round-trip through the encoder's rules so that the two never disagree.
  auto reencoded = encodeCodeDirectory(d);
  if (!reencoded) return reencoded.error();
  if (reencoded.value() != bytes) return Failure{"non-canonical code directory"};
  return d;
}

}  // namespace orvane::codesign
