// SPDX-License-Identifier: Apache-2.0
// What one finished run of the client program means to the window, from its
// exit status and its two outputs (docs/orvanectl.md, "Exit status"):
// data to show, the helper's refusal in its own words, or a state of the
// helper that needs a page of its own.
#pragma once

#include <string>
#include <string_view>

namespace orvane::app {

enum class OutcomeKind {
  data,             // 0: standard output holds the reply
  notVerified,      // 5: a result whose address is not in force
  refused,          // 1: the helper's (or the client's) error text
  notInstalled,     // the client program could not be started
  noHelper,         // 3: nothing answers at the helper's socket
  notAdmitted,      // 3: the helper refused this client
  untrustedHelper,  // 3: the process at the socket is not the signed helper
  busy,             // 7
  communication,    // 4, 2, a signal or any other status: the words on standard error
};

struct ClientOutcome {
  OutcomeKind kind = OutcomeKind::communication;
  std::string output;  // standard output (the JSON reply)
  // Standard error, each line without the client's "orvanectl: " prefix: the
  // error text, or after a change what the network sees (NetworkManager's
  // reconnection), one sentence a line.
  std::string text;
};

// `exitStatus` is the child's exit status, or -1 when it did not exit
// normally (ended by a signal).
ClientOutcome classifyRun(int exitStatus, std::string output, std::string_view errorText);

// True for the outcomes that replace the list with a page.
bool needsPage(OutcomeKind kind);

}  // namespace orvane::app
