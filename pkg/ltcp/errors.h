// The framework's error values. Errors are compared by text, so a custom codec that
// skips an unknown message returns ErrUndefined(type) like the default codec does.
#pragma once

#include <cstdint>
#include <string>

#include "qellib/common/result/result.h"

namespace vdr::ltcp {

// A write to a closed connection, or Start on a stopped server.
Error ErrServerClosed();
// A write that finds the send queue full, or a job refused by a full worker.
Error ErrWouldBlock();
// A message body above the 8 MiB limit.
Error ErrBadData();
// A well-formed message whose type has no unmarshal function; the stream stays in step.
Error ErrUndefined(int32_t message_type);
bool IsUndefined(const Error& e);
// Unicast to an id that is not registered.
Error ErrConnNotFound(int64_t id);

}  // namespace vdr::ltcp
