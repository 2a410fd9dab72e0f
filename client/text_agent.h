// SPDX-License-Identifier: Apache-2.0
// polkit's text agent for this process, as pkexec starts one: when the helper
// asks polkit whether this user may change an address and polkit wants a
// password, someone at a terminal with no desktop agent is asked on it.
#pragma once

#include <sys/types.h>

namespace orvane::client {

class TextAgent {
 public:
  // Starts pkttyagent for this process (--fallback: a desktop session's own
  // agent keeps the question) when standard input and standard error are a
  // terminal and this process is not root (root is never asked). Waits,
  // briefly, until it has registered. Runs it with this process's real
  // group, not the client group, and with an environment of its own. An
  // agent that cannot start is none: the helper then answers as polkit
  // does without one.
  static TextAgent startForTerminal();

  TextAgent(TextAgent&& other) noexcept;
  TextAgent& operator=(TextAgent&&) = delete;
  TextAgent(const TextAgent&) = delete;
  TextAgent& operator=(const TextAgent&) = delete;
  // Stops the agent and reaps it.
  ~TextAgent();

  bool running() const { return pid_ > 0; }

 private:
  explicit TextAgent(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

}  // namespace orvane::client
