// Error values that users see. An Error carries a message and, when it wraps
// another error, that cause: Error::wrap("salt derivation failed: ", inner)
// reads "salt derivation failed: <inner message>" and keeps `inner` reachable
// through cause(), so callers can test what went wrong without parsing text.
//
// Operations that can fail return Result<T> (or Status when there is no value).
// Asserts are for logic bugs only; bad input always comes back as an Error.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace krv99 {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // The message is `prefix` followed by the cause's message.
  static Error wrap(std::string_view prefix, Error cause) {
    Error e(std::string(prefix) + cause.message_);
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  const std::string& message() const { return message_; }
  // The wrapped error, or nullptr for an error that wraps nothing.
  const Error* cause() const { return cause_.get(); }
  // The innermost error of the chain (this one when nothing is wrapped).
  const Error& root() const { return cause_ ? cause_->root() : *this; }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

}  // namespace krv99
