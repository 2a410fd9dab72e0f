// SPDX-License-Identifier: Apache-2.0
// The one error shape of this code base. A Failure says in words why
// something was not done; a Result<T> is a value or the Failure that stopped
// it; a Status is "done, or why not". Failures are values: nothing throws
// across a module boundary.
//
// Both read the same way at a call site, and pass a failure up the same way:
//
//   Result<Config> config = readConfig(path);
//   if (!config) return config.error();
//   use(config.value());
//
// A failure that carries more than words keeps its own type as the second
// argument: Result<std::string, IoFailure>, StatusOf<ClientError>.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvane {

struct Failure {
  std::string reason;
};

namespace detail {
// Writes `what` to standard error and aborts: a caller asked a Result or a
// Status for the side it does not hold, a fault in the caller.
[[noreturn]] void wrongSideOfResult(const char* what);
}  // namespace detail

// A value or the error that stopped it. Made implicitly from either, so a
// function can `return value;` or `return Failure{"why"};`.
//
// Call sites ask ok(), then value() (only when ok) or error() (only when
// not). Asking for the side that is not there ends the process with a
// message rather than read what is not there, as a failed assert would.
template <typename T, typename Error = Failure>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::decay_t<T>, std::decay_t<Error>>,
                "a Result's value and error must be told apart by type");

 public:
  // From anything a T or an Error is made from, as `return value;` and
  // `return Failure{"why"};` need.
  template <typename U>
  requires(!std::is_same_v<std::remove_cvref_t<U>, Result> &&
           std::is_constructible_v<std::variant<T, Error>, U&&>) Result(U&& from)
      : outcome_(std::forward<U>(from)) {}

  bool ok() const { return outcome_.index() == 0; }
  // True when ok, so a check reads `if (!result) return result.error();`
  // (also for a Result<bool>: the value is value()).
  explicit operator bool() const { return ok(); }

  T& value() & { return *valuePointer(); }
  const T& value() const& { return *valuePointer(); }
  T&& value() && { return std::move(*valuePointer()); }

  const Error& error() const& { return *errorPointer(); }
  Error&& error() && { return std::move(*errorPointer()); }

  // Equal when both hold equal values or both equal errors (so a test can
  // compare a whole outcome with the one it expects).
  friend bool operator==(const Result& a, const Result& b) requires std::equality_comparable<T> &&
      std::equality_comparable<Error> {
    return a.outcome_ == b.outcome_;
  }

 private:
  T* valuePointer() const {
    if (!ok()) detail::wrongSideOfResult("value() of a failed Result");
    return const_cast<T*>(std::get_if<0>(&outcome_));
  }
  Error* errorPointer() const {
    if (ok()) detail::wrongSideOfResult("error() of a Result that holds a value");
    return const_cast<Error*>(std::get_if<1>(&outcome_));
  }

  std::variant<T, Error> outcome_;
};

// Done, or why not. True when done, so a check reads the right way round:
// `if (!status) return status.error();`. A default-made status is done.
template <typename Error>
class [[nodiscard]] StatusOf {
 public:
  StatusOf() = default;
  // Implicit, so that a function can `return Failure{"why"};`.
  StatusOf(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Only on failure; asked when done, it ends the process with a message.
  const Error& error() const& {
    if (ok()) detail::wrongSideOfResult("error() of a Status that is done");
    return *error_;
  }
  Error&& error() && {
    if (ok()) detail::wrongSideOfResult("error() of a Status that is done");
    return std::move(*error_);
  }

 private:
  std::optional<Error> error_;
};

using Status = StatusOf<Failure>;

}  // namespace orvane
