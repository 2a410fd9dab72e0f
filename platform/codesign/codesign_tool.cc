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
  if (auto* failure = std::get_if<Failure>(&key)) return fail(options.keyPath, failure->reason);
  request.keyPem = std::move(std::get<std::string>(key));
  auto chain = readWholeFile(options.chainPath, 1024 * 1024);
  if (auto* failure = std::get_if<Failure>(&chain)) return fail(options.chainPath, failure->reason);
  request.chainPem = std::move(std::get<std::string>(chain));

  auto file = readWholeFile(options.file);
  if (auto* failure = std::get_if<Failure>(&file)) return fail(options.file, failure->reason);
  std::string_view content = std::get<std::string>(file);
  if (hasSignatureTrailer(content)) {
    if (!options.force) return fail(options.file, "is already signed (use --force to replace)");
    auto stripped = unsignedContent(content);
    if (auto* failure = std::get_if<Failure>(&stripped)) {
      return fail(options.file, "cannot remove the present signature: " + failure->reason);
    }
    content = std::get<std::string_view>(stripped);
  }
  auto signedFile = signCode(content, request);
  if (auto* failure = std::get_if<Failure>(&signedFile)) return fail(options.file, failure->reason);

  struct stat status {};
  if (stat(options.file.c_str(), &status) != 0) return fail(options.file, "cannot examine");
  const std::string output = options.output.empty() ? options.file : options.output;
  auto written =
      replaceFileAtomically(output, std::get<std::string>(signedFile), status.st_mode & 07777);
  if (!written) return fail(output, written.error().reason);
  return 0;
}

Result<TrustAnchors> anchorsFor(const std::string& anchorPath) {
  if (anchorPath.empty()) return TrustAnchors::builtIn();
  auto pem = readWholeFile(anchorPath, 1024 * 1024);
  if (auto* failure = std::get_if<Failure>(&pem)) return std::move(*failure);
  return TrustAnchors::fromPem(std::get<std::string>(pem));
}

int runVerify(const std::string& path, const std::string& requirement,
              const std::string& anchorPath) {
  auto anchors = anchorsFor(anchorPath);
  if (auto* failure = std::get_if<Failure>(&anchors)) return fail(anchorPath, failure->reason);
  auto file = readWholeFile(path);
  if (auto* failure = std::get_if<Failure>(&file)) return fail(path, failure->reason);
  auto verified =
      verifyCodeAgainst(std::get<std::string>(file), std::get<TrustAnchors>(anchors), requirement);
  if (auto* failure = std::get_if<Failure>(&verified)) return fail(path, failure->reason);
  std::cout << path << ": valid, satisfies its requirement\n";
  return 0;
}

int runDisplay(const std::string& path) {
  auto file = readWholeFile(path);
  if (auto* failure = std::get_if<Failure>(&file)) return fail(path, failure->reason);
  auto described = describeSignature(std::get<std::string>(file));
  if (auto* failure = std::get_if<Failure>(&described)) return fail(path, failure->reason);
  const auto& signature = std::get<SignatureDescription>(described);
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
