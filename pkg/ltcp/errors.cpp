/*
 * Builds the framework's error values, each pairing a text with an error code. IsUndefined
 * compares the code alone, so it matches whatever type number ErrUndefined put into the text.
 */
#include "pkg/ltcp/errors.h"

#include "qellib/common/gofmt/gofmt.h"

namespace vdr::ltcp {
Error ErrServerClosed() { return Error("server has been closed", ErrorCode::kClosed); }
Error ErrWouldBlock() { return Error("would block", ErrorCode::kFull); }
Error ErrBadData() { return Error("more than 8M data", ErrorCode::kInvalid); }
Error ErrUndefined(int32_t message_type) {
  return Error("undefined message type " + std::to_string(message_type), ErrorCode::kUndefined);
}
bool IsUndefined(const Error& e) { return e.Is(ErrorCode::kUndefined); }
Error ErrConnNotFound(int64_t id) { return Error(gofmt::Sprintf("conn id %d not found", id), ErrorCode::kNotFound); }

}  // namespace vdr::ltcp
