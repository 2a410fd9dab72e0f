// SPDX-License-Identifier: Apache-2.0
// orvane-codesign: signs executables, verifies them against a requirement
// text, and displays what a signature says.
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/codesign/signature/file_bytes.h"
#include "platform/codesign/signature/signature_check.h"
#include "platform/codesign/signature/signature_writer.h"
#include "platform/codesign/signature/signed_file.h"
#include "platform/codesign/signature/trust_anchors.h"

namespace orvane::codesign {
namespace {

int fail(const std::string& file, const std::string& reason) {
  std::cerr << file << ": " << reason << "\n";
  return 1;
}

struct SignOptions {
  std::string file;
  std::string identifier;
  std::string keyPath;
  std::string chainPath;
  bool hardenedRuntime = false;
  std::vector<std::string> entitlements;
  std::string output;
  bool force = false;
};

int runSign(const SignOptions& options) {
  SigningRequest request;
  request.identifier = options.identifier;
  request.hardenedRuntime = options.hardenedRuntime;
  for (const auto& entitlement : options.entitlements) {
    auto equals = entitlement.find('=');
    if (equals == std::string::npos || equals == 0) {
      return fail(options.file, "entitlement must be KEY=VALUE: " + entitlement);
    }
    request.entitlements.emplace_back(entitlement.substr(0, equals),
                                      entitlement.substr(equals + 1));
  }
  auto key = readWholeFile(options.keyPath, 1024 * 1024);
  if (!key) return fail(options.keyPath, key.error().reason);
  request.keyPem = std::move(key).value();
  auto chain = readWholeFile(options.chainPath, 1024 * 1024);
  if (!chain) return fail(options.chainPath, chain.error().reason);
  request.chainPem = std::move(chain).value();

  auto file = readWholeFile(options.file);
  if (!file) return fail(options.file, file.error().reason);
  std::string_view content = file.value();
  if (hasSignatureTrailer(content)) {
    if (!options.force) return fail(options.file, "is already signed (use --force to replace)");
    auto stripped = unsignedContent(content);
    if (!stripped) {
      return fail(options.file, "cannot remove the present signature: " + stripped.error().reason);
    }
    content = stripped.value();
  }
  auto signedFile = signCode(content, request);
  if (!signedFile) return fail(options.file, signedFile.error().reason);

  struct stat status {};
  if (stat(options.file.c_str(), &status) != 0) return fail(options.file, "cannot examine");
  const std::string output = options.output.empty() ? options.file : options.output;
  auto written = replaceFileAtomically(output, signedFile.value(), status.st_mode & 07777);
  if (!written) return fail(output, written.error().reason);
  return 0;
}

Result<TrustAnchors> anchorsFor(const std::string& anchorPath) {
  if (anchorPath.empty()) return TrustAnchors::builtIn();
  auto pem = readWholeFile(anchorPath, 1024 * 1024);
  if (!pem) return pem.error();
  return TrustAnchors::fromPem(pem.value());
}

int runVerify(const std::string& path, const std::string& requirement,
              const std::string& anchorPath) {
  auto anchors = anchorsFor(anchorPath);
  if (!anchors) return fail(anchorPath, anchors.error().reason);
  auto file = readWholeFile(path);
  if (!file) return fail(path, file.error().reason);
  auto verified = verifyCodeAgainst(file.value(), anchors.value(), requirement);
  if (!verified) return fail(path, verified.error().reason);
  std::cout << path << ": valid, satisfies its requirement\n";
  return 0;
}

int runDisplay(const std::string& path) {
  auto file = readWholeFile(path);
  if (!file) return fail(path, file.error().reason);
  auto described = describeSignature(file.value());
  if (!described) return fail(path, described.error().reason);
  const auto& signature = described.value();
  const auto& directory = signature.codeDirectory;
  char flags[16];
  std::snprintf(flags, sizeof flags, "0x%08x", directory.flags);
  std::cout << "Executable=" << path << "\n"
            << "Identifier=" << directory.identifier << "\n"
            << "TeamIdentifier="
            << (directory.teamIdentifier.empty() ? "not set" : directory.teamIdentifier) << "\n"
            << "Flags=" << flags << (directory.hardenedRuntime() ? " (runtime)" : "") << "\n"
            << "SignedLength=" << directory.signedLength << "\n"
            << "Authority=" << signature.leafSubject << "\n";
  for (const auto& [key, value] : directory.entitlements) {
    std::cout << "Entitlement " << key << "=" << value << "\n";
  }
  return 0;
}

}  // namespace
}  // namespace orvane::codesign

int main(int argc, char** argv) {
  using namespace orvane::codesign;
  CLI::App app{"Signs executables and checks their signatures against a requirement"};
  app.require_subcommand(1);

  SignOptions sign;
  auto* signCommand = app.add_subcommand("sign", "Append a signature to an executable");
  signCommand->add_option("FILE", sign.file, "Executable to sign")->required();
  signCommand->add_option("--identifier", sign.identifier, "Signing identifier")->required();
  signCommand->add_option("--key", sign.keyPath, "PEM private key of the leaf")->required();
  signCommand->add_option("--chain", sign.chainPath, "PEM chain: leaf, then intermediates")
      ->required();
  signCommand->add_flag("--hardened-runtime", sign.hardenedRuntime,
                        "Set the hardened runtime flag");
  signCommand->add_option("--entitlement", sign.entitlements, "Entitlement KEY=VALUE (repeatable)")
      ->allow_extra_args(false)
      ->take_all();
  signCommand->add_option("-o,--output", sign.output, "Write here instead of replacing FILE");
  signCommand->add_flag("--force", sign.force, "Replace a signature that is already there");

  std::string verifyFile, requirement, anchorPath;
  auto* verifyCommand =
      app.add_subcommand("verify", "Check a signature and its requirement (exit 0 when both hold)");
  verifyCommand->add_option("FILE", verifyFile, "Signed executable")->required();
  verifyCommand->add_option("--requirement", requirement, "Requirement text")->required();
  verifyCommand->add_option("--anchor", anchorPath,
                            "PEM anchors to trust instead of the built-in ones");

  std::string displayFile;
  auto* displayCommand = app.add_subcommand("display", "Show what a signature says");
  displayCommand->add_option("FILE", displayFile, "Signed executable")->required();

  CLI11_PARSE(app, argc, argv);
  if (signCommand->parsed()) return runSign(sign);
  if (verifyCommand->parsed()) return runVerify(verifyFile, requirement, anchorPath);
  return runDisplay(displayFile);
}
