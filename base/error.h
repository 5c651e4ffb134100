// Error values that users see. An Error carries a message and, when it wraps
// another error, that cause: Error::wrap("salt derivation failed: ", inner)
// reads "salt derivation failed: <inner message>" and keeps `inner` reachable
// through cause(), so callers can test what went wrong without parsing text.
//
// Every error has a kind, for callers that act on what went wrong rather than
// show it: wrapping keeps the kind of the cause.
//
// Operations that can fail return Result<T> (or Status when there is no value).
// Asserts are for logic bugs only; bad input always comes back as an Error.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace krv99 {

enum class ErrorKind {
  internal,      // a fault of the machine or the program (no memory, a failed primitive)
  invalidInput,  // the caller's input is refused; asking again with other input may succeed
  interrupted,   // stopped because the process was asked to stop
  busy,          // no capacity now; the same request may succeed later
};

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::internal)
      : message_(std::move(message)), kind_(kind) {}

  // The message is `prefix` followed by the cause's message; the kind is the
  // cause's.
  static Error wrap(std::string_view prefix, Error cause) {
    Error e(std::string(prefix) + cause.message_, cause.kind_);
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  // The wrapped error, or nullptr for an error that wraps nothing.
  const Error* cause() const { return cause_.get(); }
  // The innermost error of the chain (this one when nothing is wrapped).
  const Error& root() const { return cause_ ? cause_->root() : *this; }

 private:
  std::string message_;
  ErrorKind kind_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::internal) {
  return std::unexpected(Error(std::move(message), kind));
}
// The one error a computation returns when it stops on a stop request.
inline std::unexpected<Error> interruptedError() { return fail("interrupted", ErrorKind::interrupted); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

}  // namespace krv99
