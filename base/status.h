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

// A value or the error that stopped it. Made implicitly from either, so a
// function can `return value;` or `return Failure{"why"};`.
//
// It is a std::variant underneath (and the variant's functions still take
// it), but call sites ask ok(), value() and error(); value() only when ok(),
// error() only when not.
template <typename T, typename Error = Failure>
class Result : public std::variant<T, Error> {
  static_assert(!std::is_same_v<std::decay_t<T>, std::decay_t<Error>>,
                "a Result's value and error must be told apart by type");
  using Variant = std::variant<T, Error>;

 public:
  using Variant::Variant;
  Result(Variant variant) : Variant(std::move(variant)) {}

  bool ok() const { return this->index() == 0; }
  // True when ok, so a check reads `if (!result) return result.error();`
  // (also for a Result<bool>: the value is value()).
  explicit operator bool() const { return ok(); }

  T& value() & { return *std::get_if<0>(this); }
  const T& value() const& { return *std::get_if<0>(this); }
  T&& value() && { return std::move(*std::get_if<0>(this)); }

  const Error& error() const& { return *std::get_if<1>(this); }
  Error&& error() && { return std::move(*std::get_if<1>(this)); }

  // Equal when both hold equal values or both equal errors (so a test can
  // compare a whole outcome with the one it expects).
  friend bool operator==(const Result& a, const Result& b) requires std::equality_comparable<T> &&
      std::equality_comparable<Error> {
    if (a.ok() != b.ok()) return false;
    return a.ok() ? a.value() == b.value() : a.error() == b.error();
  }
};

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
  const Error& error() const& { return *error_; }
  Error&& error() && { return std::move(*error_); }

 private:
  std::optional<Error> error_;
};

using Status = StatusOf<Failure>;

}  // namespace orvane
