#pragma once
// Errors travel as values beside results; the core never throws.

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kivpak {

// An error message, or nothing. Copies share one message object, and two errors
// are the same error only when they share it: that is how a caller recognises a
// particular error value (errCancelled) whatever its text.
class [[nodiscard]] Error {
 public:
  Error() = default;  // no error
  static Error make(std::string message) {
    Error e;
    e.message_ = std::make_shared<const std::string>(std::move(message));
    return e;
  }

  explicit operator bool() const noexcept { return message_ != nullptr; }
  // The text; empty when there is no error.
  const std::string& message() const noexcept {
    static const std::string kNone;
    return message_ ? *message_ : kNone;
  }
  // True when both are the very same error value (never for "no error").
  bool is(const Error& other) const noexcept {
    return message_ != nullptr && message_ == other.message_;
  }

 private:
  std::shared_ptr<const std::string> message_;
};

// Exactly one of a value or an error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : state_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const noexcept { return state_.index() == 0; }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  // The error; "no error" when ok().
  Error error() const { return ok() ? Error{} : std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

// Fills a message format: each "%s", "%d", "%v" or "%w" takes the next argument
// in turn, "%%" prints "%". Arguments are never read as formats themselves, so
// text from a backup cannot change the message's shape.
std::string fill(std::string_view format, std::initializer_list<std::string_view> args);

// Makes an error from a filled message format.
inline Error fail(std::string_view format, std::initializer_list<std::string_view> args = {}) {
  return Error::make(fill(format, args));
}

}  // namespace kivpak
