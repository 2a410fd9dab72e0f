// SPDX-License-Identifier: Apache-2.0
#include "platform/codesign/signature/signed_file.h"

#include <cstdint>

namespace orvane::codesign {
namespace {

constexpr std::uint32_t kTrailerVersion = 1;

std::uint32_t readU32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return v;
}

void putU32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xff));
}

bool endsWithMagic(std::string_view bytes) {
  return bytes.size() >= kSignatureTrailerSize &&
         bytes.substr(bytes.size() - kSignatureMagic.size()) == kSignatureMagic;
}

bool partSizeAcceptable(std::size_t size) { return size > 0 && size <= kMaxSignaturePart; }

}  // namespace

bool hasSignatureTrailer(std::string_view file) { return endsWithMagic(file); }

Result<SignatureParts> splitSignedFile(std::string_view file) {
  if (!endsWithMagic(file)) return Failure{"code object is not signed at all"};
  const std::size_t trailerAt = file.size() - kSignatureTrailerSize;
  const std::uint32_t directoryLength = readU32(file, trailerAt);
  const std::uint32_t cmsLength = readU32(file, trailerAt + 4);
  const std::uint32_t chainLength = readU32(file, trailerAt + 8);
  const std::uint32_t version = readU32(file, trailerAt + 12);
  if (version != kTrailerVersion) return Failure{"unsupported signature version"};
  if (!partSizeAcceptable(directoryLength) || !partSizeAcceptable(cmsLength) ||
      !partSizeAcceptable(chainLength)) {
    return Failure{"signature part length out of range"};
  }
  // Each part is at most kMaxSignaturePart, so the sum cannot overflow.
  const std::size_t signatureSize =
      std::size_t{directoryLength} + cmsLength + chainLength + kSignatureTrailerSize;
  if (signatureSize > file.size()) return Failure{"signature lengths exceed the file"};
  SignatureParts parts;
  std::size_t at = file.size() - signatureSize;
  parts.content = file.substr(0, at);
  parts.codeDirectory = file.substr(at, directoryLength);
  at += directoryLength;
  parts.cms = file.substr(at, cmsLength);
  at += cmsLength;
  parts.chain = file.substr(at, chainLength);
  if (endsWithMagic(parts.content)) return Failure{"more than one signature"};
  return parts;
}

Result<std::string> joinSignedFile(const SignatureParts& parts) {
  if (!partSizeAcceptable(parts.codeDirectory.size()) || !partSizeAcceptable(parts.cms.size()) ||
      !partSizeAcceptable(parts.chain.size())) {
    return Failure{"signature part length out of range"};
  }
  if (endsWithMagic(parts.content)) return Failure{"the content already carries a signature"};
  std::string out;
  out.reserve(parts.content.size() + parts.codeDirectory.size() + parts.cms.size() +
              parts.chain.size() + kSignatureTrailerSize);
  out.append(parts.content);
  out.append(parts.codeDirectory);
  out.append(parts.cms);
  out.append(parts.chain);
  putU32(out, static_cast<std::uint32_t>(parts.codeDirectory.size()));
  putU32(out, static_cast<std::uint32_t>(parts.cms.size()));
  putU32(out, static_cast<std::uint32_t>(parts.chain.size()));
  putU32(out, kTrailerVersion);
  out.append(kSignatureMagic);
  return out;
}

}  // namespace orvane::codesign
