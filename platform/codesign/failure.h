// The one error value of the code-signing module: a reason in words. Every
// fallible call returns either its result or a Failure; nothing throws out.
#pragma once

#include <string>
#include <variant>

namespace orvane::codesign {

struct Failure {
  std::string reason;
};

template <typename T>
using Result = std::variant<T, Failure>;

}  // namespace orvane::codesign
