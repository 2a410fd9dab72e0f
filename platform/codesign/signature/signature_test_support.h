// SPDX-License-Identifier: Apache-2.0
// Test support for the signature tests and those that build on them: the
// development PKI's files, the client requirement they satisfy, and signing
// under one of its identities.
// Needs ORVANE_TEST_PKI_DIR and ORVANE_TEST_TEAM_IDENTIFIER from the build.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/codesign/signature/content_digest_test_support.h"
#include "platform/codesign/signature/file_bytes.h"
#include "platform/codesign/signature/signature_writer.h"

namespace orvane::codesign::test {

inline std::string pkiFile(const std::string& name) {
  return readWholeFile(std::string(ORVANE_TEST_PKI_DIR) + "/" + name).value();
}

inline const std::string kTeam = ORVANE_TEST_TEAM_IDENTIFIER;
inline const std::string kRequirement =
    "anchor apple generic and identifier \"com.orvane.Orvane\" and "
    "certificate leaf[subject.OU] = \"" +
    kTeam + "\"";

// Signs with one of the development identities: "" (the build's), "wrong-team-",
// "email-" or "other-".
inline std::string signAs(std::string_view content, const std::string& identity,
                          const std::string& identifier = "com.orvane.Orvane") {
  SigningRequest request;
  request.identifier = identifier;
  request.hardenedRuntime = true;
  request.entitlements = {{"com.apple.application-identifier", kTeam + "." + identifier}};
  request.keyPem = pkiFile(identity + "leaf.key");
  request.chainPem = pkiFile(identity + "chain.pem");
  auto signedFile = signCode(content, request);
  EXPECT_TRUE(signedFile.ok()) << signedFile.error().reason;
  return signedFile.value();
}

}  // namespace orvane::codesign::test
