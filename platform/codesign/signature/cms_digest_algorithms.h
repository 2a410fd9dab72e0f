// SPDX-License-Identifier: Apache-2.0
// The digest algorithms a CMS SignedData announces before its content. They
// lie outside what the signature covers, and OpenSSL 3.0's CMS_verify leaks
// memory when one of them is unknown, so a signature is read only once this
// set is exactly {SHA-256}, the one digest this module signs with.
#pragma once

#include <string_view>

namespace orvane::codesign {

// True when `der` is a ContentInfo holding SignedData whose digestAlgorithms
// set has exactly one member, SHA-256, with absent or NULL parameters.
// Reads only the DER structure up to that set; everything after it is left to
// the full CMS reader.
bool announcesOnlySha256(std::string_view der);

}  // namespace orvane::codesign
