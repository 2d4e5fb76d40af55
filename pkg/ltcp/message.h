// Messages, codecs and the process-wide message registry.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "pkg/ltcp/context.h"
#include "pkg/ltcp/socket.h"
#include "qellib/common/result/result.h"

namespace vdr::ltcp {

using Bytes = std::vector<uint8_t>;

class Message {
 public:
  virtual ~Message() = default;
  virtual int32_t MessageNumber() const = 0;
  virtual Result<Bytes> Serialize() const = 0;
};
using MessagePtr = std::shared_ptr<const Message>;

// Cuts a byte stream into messages and back. Decode reads one whole message, waiting for
// its bytes; it is called only by the connection's read task.
class Codec {
 public:
  virtual ~Codec() = default;
  virtual Result<MessagePtr> Decode(Socket& socket) = 0;
  virtual Result<Bytes> Encode(const Message& msg) = 0;
};
using CodecPtr = std::shared_ptr<Codec>;

// What callbacks and handlers see of a connection.
class WriteCloser {
 public:
  virtual ~WriteCloser() = default;
  virtual void Close() = 0;
  virtual Status Write(MessagePtr msg) = 0;
};
using WriteCloserPtr = std::shared_ptr<WriteCloser>;

// Runs with the connection's context (plus "message" and "netid") and the connection.
using HandlerFunc = std::function<void(const ContextPtr&, const WriteCloserPtr&)>;
using UnmarshalFunc = std::function<Result<MessagePtr>(const Bytes&)>;

struct HandlerUnmarshaler {
  HandlerFunc handler;
  UnmarshalFunc unmarshaler;
};

// Registers the handler and unmarshal function of a message number (replacing any earlier).
void Register(int32_t message_number, UnmarshalFunc unmarshaler, HandlerFunc handler);
std::optional<HandlerUnmarshaler> LookupMessage(int32_t message_number);
// Test hook: forgets every registered message number.
void ResetMessagesForTest();

// Context keys.
inline constexpr const char* kServerCtx = "server";
inline constexpr const char* kNetIDCtx = "netid";
inline constexpr const char* kMessageCtx = "message";

// The message a handler runs for, and the connection id, from its context.
MessagePtr MessageFromContext(const Context& ctx);
int64_t NetIDFromContext(const Context& ctx);  // -1 when absent

// Type 4 bytes LE, length 4 bytes LE (at most 8 MiB), body. Decoding finds the body's
// unmarshal function in the registry.
class TypeLengthValueCodec : public Codec {
 public:
  static constexpr uint32_t kMaxBody = 8 * 1024 * 1024;
  Result<MessagePtr> Decode(Socket& socket) override;
  Result<Bytes> Encode(const Message& msg) override;
};

}  // namespace vdr::ltcp
