/*
 * Frames messages on a TCP stream and ties message numbers to the functions that parse and handle
 * them. Register fills one map guarded by its mutex; Decode reads type, length and body from the
 * socket, then looks the type up in that map and passes the body to the unmarshal function found.
 * Encode builds the same layout from a message's serialized body. A number has to be registered
 * before Decode looks it up, or the message ends as ErrUndefined.
 */
#include "pkg/ltcp/message.h"

#include <map>
#include <mutex>

#include "pkg/ltcp/errors.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::ltcp {
namespace {

struct Registry {
  std::mutex mu;
  std::map<int32_t, HandlerUnmarshaler> entries;
};

Registry& MessageRegistry() {
  static NoDestroy<Registry> r;
  return *r;
}

uint32_t LE32(const uint8_t* b) {
  // Bytes 01 02 00 00 give 1 + 2 * 256 = 513, whatever the host's byte order.
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void PutLE32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

void Register(int32_t message_number, UnmarshalFunc unmarshaler, HandlerFunc handler) {
  Registry& r = MessageRegistry();
  std::lock_guard lk(r.mu);
  r.entries[message_number] = HandlerUnmarshaler{std::move(handler), std::move(unmarshaler)};
}

std::optional<HandlerUnmarshaler> LookupMessage(int32_t message_number) {
  Registry& r = MessageRegistry();
  std::lock_guard lk(r.mu);
  auto it = r.entries.find(message_number);
  if (it == r.entries.end()) return std::nullopt;
  // Hands out a copy, so the caller runs the functions without the lock and a later Register
  // cannot replace them mid-call.
  return it->second;
}

void ResetMessagesForTest() {
  Registry& r = MessageRegistry();
  std::lock_guard lk(r.mu);
  r.entries.clear();
}

MessagePtr MessageFromContext(const Context& ctx) { return ctx.ValueOr<MessagePtr>(kMessageCtx, nullptr); }
int64_t NetIDFromContext(const Context& ctx) { return ctx.ValueOr<int64_t>(kNetIDCtx, -1); }

Result<MessagePtr> TypeLengthValueCodec::Decode(Socket& socket) {
  // A plain blocking read: closing the connection shuts the socket down, which ends it.
  uint8_t head[4];
  if (auto st = socket.ReadFull(head, 4); !st.ok()) return st.error();
  int32_t type = static_cast<int32_t>(LE32(head));
  if (auto st = socket.ReadFull(head, 4); !st.ok()) return st.error();
  uint32_t len = LE32(head);
  // Tested before the body is allocated. On refusal the body stays unread, so the stream no longer
  // stands at a message boundary.
  if (len > kMaxBody) {
    qellog::Errorf("message(type %d) has bytes(%d) beyond max %d", type, len, kMaxBody);
    return ErrBadData();
  }
  Bytes body(len);
  if (len > 0) {
    if (auto st = socket.ReadFull(body.data(), len); !st.ok()) return st.error();
  }
  auto entry = LookupMessage(type);
  if (!entry || !entry->unmarshaler) return ErrUndefined(type);  // body consumed: stream in step
  return entry->unmarshaler(body);
}

Result<Bytes> TypeLengthValueCodec::Encode(const Message& msg) {
  auto body = msg.Serialize();
  if (!body.ok()) return body.error();
  Bytes out;
  // Two 4-byte header fields plus the body: a 3-byte body makes an 11-byte frame.
  out.reserve(8 + body->size());
  PutLE32(out, static_cast<uint32_t>(msg.MessageNumber()));
  PutLE32(out, static_cast<uint32_t>(body->size()));
  out.insert(out.end(), body->begin(), body->end());
  return out;
}

}  // namespace vdr::ltcp
