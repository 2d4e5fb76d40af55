// The framework's error values, each with its code: closed, full (would block), invalid
// (too large), undefined (no unmarshal function) and not-found. A custom codec that skips an
// unknown message returns ErrUndefined(type) like the default codec does, so the connection
// tells it apart by its code.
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
// Whether `e` has ErrUndefined's code.
bool IsUndefined(const Error& e);
// Unicast to an id that is not registered.
Error ErrConnNotFound(int64_t id);

}  // namespace vdr::ltcp
