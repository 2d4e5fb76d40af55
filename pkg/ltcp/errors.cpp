#include "pkg/ltcp/errors.h"

#include "qellib/common/gofmt/gofmt.h"

namespace vdr::ltcp {
namespace {
constexpr const char* kUndefinedPrefix = "undefined message type ";
}

Error ErrServerClosed() { return Error("server has been closed"); }
Error ErrWouldBlock() { return Error("would block"); }
Error ErrBadData() { return Error("more than 8M data"); }
Error ErrUndefined(int32_t message_type) { return Error(kUndefinedPrefix + std::to_string(message_type)); }
bool IsUndefined(const Error& e) { return e.text.rfind(kUndefinedPrefix, 0) == 0; }
Error ErrConnNotFound(int64_t id) { return Error(gofmt::Sprintf("conn id %d not found", id)); }

}  // namespace vdr::ltcp
