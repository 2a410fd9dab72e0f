// Test support for the code-signing tests: the development PKI's files, the
// client requirement they satisfy, and signing under one of its identities.
// Needs ORVANE_TEST_PKI_DIR and ORVANE_TEST_TEAM_IDENTIFIER from the build.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>

#include "platform/codesign/code_signing.h"
#include "platform/codesign/file_bytes.h"

namespace orvane::codesign::test {

inline std::string pkiFile(const std::string& name) {
  return std::get<std::string>(readWholeFile(std::string(ORVANE_TEST_PKI_DIR) + "/" + name));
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
  EXPECT_TRUE(std::holds_alternative<std::string>(signedFile))
      << std::get<Failure>(signedFile).reason;
  return std::get<std::string>(signedFile);
}

}  // namespace orvane::codesign::test
