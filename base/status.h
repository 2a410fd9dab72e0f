// The one error shape of this code base. A Failure says in words why
// something was not done; a Result<T> is a value or the Failure that stopped
// it; a Status is "done, or why not". Failures are values: nothing throws
// across a module boundary.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace orvane {

struct Failure {
  std::string reason;
};

template <typename T>
using Result = std::variant<T, Failure>;

// Done, or why not. True when done, so a check reads the right way round:
// `if (!status) return status.error();`. A default-made status is done.
template <typename Error>
class StatusOf {
 public:
  StatusOf() = default;
  // Implicit, so that a function can `return Failure{"why"};`.
  StatusOf(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Only on failure.
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

using Status = StatusOf<Failure>;

}  // namespace orvane
