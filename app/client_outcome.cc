// SPDX-License-Identifier: Apache-2.0
#include "app/client_outcome.h"

namespace orvane::app {
namespace {

constexpr std::string_view kPrefix = "orvanectl: ";

// The words of standard error: without trailing line breaks and without the
// program's prefix at the start of a line (each of the sentences about the
// network after a change carries it).
std::string errorWords(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::string words;
  while (true) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    if (line.substr(0, kPrefix.size()) == kPrefix) line.remove_prefix(kPrefix.size());
    words += line;
    if (newline == std::string_view::npos) break;
    words += '\n';
    text.remove_prefix(newline + 1);
  }
  return words;
}

}  // namespace

ClientOutcome classifyRun(int exitStatus, std::string output, std::string_view errorText) {
  ClientOutcome outcome;
  outcome.output = std::move(output);
  outcome.text = errorWords(errorText);
  switch (exitStatus) {
    case 0:
      outcome.kind = OutcomeKind::data;
      break;
    case 1:
      outcome.kind = OutcomeKind::refused;
      break;
    case 3:
      // The client says which in words; "not admitted" and an untrusted
      // helper are told apart from "nothing listens".
      if (outcome.text.find("not admitted") != std::string::npos) {
        outcome.kind = OutcomeKind::notAdmitted;
      } else if (outcome.text.find("not the trusted helper") != std::string::npos) {
        outcome.kind = OutcomeKind::untrustedHelper;
      } else {
        outcome.kind = OutcomeKind::noHelper;
      }
      break;
    case 5:
      outcome.kind = OutcomeKind::notVerified;
      break;
    case 7:
      outcome.kind = OutcomeKind::busy;
      break;
    default:
      outcome.kind = OutcomeKind::communication;
      if (outcome.text.empty()) {
        outcome.text = exitStatus < 0
                           ? "the client program was ended by a signal"
                           : "the client program ended with status " + std::to_string(exitStatus);
      }
      break;
  }
  return outcome;
}

bool needsPage(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::notInstalled:
    case OutcomeKind::noHelper:
    case OutcomeKind::notAdmitted:
    case OutcomeKind::untrustedHelper:
    case OutcomeKind::busy:
      return true;
    case OutcomeKind::data:
    case OutcomeKind::notVerified:
    case OutcomeKind::refused:
    case OutcomeKind::communication:
      return false;
  }
  return false;
}

}  // namespace orvane::app
