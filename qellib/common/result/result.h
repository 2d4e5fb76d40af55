// Error values and results shared by every package.
//
// An operation that can fail returns Result<T>: either its value or an Error holding the
// text an operator or a terminal is shown. Exceptions never cross a module boundary.
// Code that reacts to a kind of failure checks the error's code; people read its text, and
// no caller takes a decision from the words of a text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vdr {

// What kind of failure an Error is. Most errors are only reported and keep kUnknown; the
// code is set where some caller must tell this failure apart from the others.
enum class ErrorCode : std::uint8_t {
  kUnknown,    // only the text says what went wrong
  kNotFound,   // the record, file, asset or connection asked for does not exist
  kClosed,     // the server, connection or database is closed, or the peer is leaving
  kTimeout,    // a deadline passed before the operation could finish
  kInvalid,    // the input is malformed or above a limit
  kFull,       // a queue or a limit is full for now; the same call may succeed later
  kUndefined,  // well-formed input of a kind this side has no handler for
  kRemote,     // the peer answered with an error (an HTTP status, an error reply)
};

// "unknown", "not-found", "closed", "timeout", "invalid", "full", "undefined", "remote".
constexpr const char* ErrorCodeName(ErrorCode c) {
  switch (c) {
    case ErrorCode::kUnknown: return "unknown";
    case ErrorCode::kNotFound: return "not-found";
    case ErrorCode::kClosed: return "closed";
    case ErrorCode::kTimeout: return "timeout";
    case ErrorCode::kInvalid: return "invalid";
    case ErrorCode::kFull: return "full";
    case ErrorCode::kUndefined: return "undefined";
    case ErrorCode::kRemote: return "remote";
  }
  return "unknown";
}

struct Error {
  std::string text;
  ErrorCode code = ErrorCode::kUnknown;

  Error() = default;
  explicit Error(std::string t, ErrorCode c = ErrorCode::kUnknown) : text(std::move(t)), code(c) {}
  const std::string& Text() const { return text; }
  bool Is(ErrorCode c) const { return code == c; }
  bool operator==(const Error&) const = default;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error err) : v_(std::in_place_index<1>, std::move(err)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T value_or(T fallback) const { return ok() ? std::get<0>(v_) : std::move(fallback); }

  const Error& error() const { return std::get<1>(v_); }
  // The error text, or "" on success.
  std::string ErrorText() const { return ok() ? std::string() : std::get<1>(v_).text; }
  // Whether this is a failure of kind `c`.
  bool FailedWith(ErrorCode c) const { return !ok() && std::get<1>(v_).code == c; }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, Error> v_;
};

// Success or an error, without a value.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error err) : err_(std::move(err)) {}  // NOLINT: implicit by design
  static Status Ok() { return Status(); }

  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *err_; }
  std::string ErrorText() const { return ok() ? std::string() : err_->text; }
  // Whether this is a failure of kind `c`.
  bool FailedWith(ErrorCode c) const { return !ok() && err_->code == c; }

 private:
  std::optional<Error> err_;
};

}  // namespace vdr
