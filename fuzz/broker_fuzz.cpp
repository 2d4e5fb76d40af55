// The local broker's packet handling: the bytes one client sends go through the codec on
// their own, then through a connection's processor (its session step, its ring buffers,
// every packet type, the fan-out to its own subscriptions and the stop), so that SUBSCRIBE,
// PUBLISH, UNSUBSCRIBE and retained sequences reach the topic trees and the sessions. The
// client's bytes are in `in` before the processor starts and nobody reads `out`: a client
// that does not read, whose writes fail once `out` is full. The processor runs on a loop of
// the target's own, until it has stopped the connection. The first input byte chooses:
//   bit 0     the input starts with its own CONNECT (else a level-4 CONNECT of "fuzz")
//   bit 1     that CONNECT asks for a persistent session (clean session 0)
//   bit 2     a second connection then resumes the session and sends PINGREQ
//   bits 3-7  where in the rings the bytes start (in steps of 512), so packets wrap
// The rings are 16,384 bytes unless the input needs 262,144. Each input starts from empty
// stores.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "qellib/net/broker/connection.h"

#include <boost/asio/co_spawn.hpp>

namespace {

using namespace vdr;
using namespace vdr::broker;
using Bytes = std::vector<uint8_t>;

// An unchanged decoded packet encodes as a copy of its bytes.
void RoundTrip(const uint8_t* data, size_t size) {
  size_t off = 0;
  while (off + 2 <= size) {
    size_t k = 1;
    int64_t remlen = 0;
    for (int shift = 0; off + k < size && k <= 4; shift += 7) {
      uint8_t b = data[off + k++];
      remlen |= static_cast<int64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) break;
    }
    const size_t total = k + static_cast<size_t>(remlen);
    if (off + total > size) return;
    Bytes pkt(data + off, data + off + total);
    off += total;
    auto msg = message::New(static_cast<message::MessageType>(pkt[0] >> 4));
    if (!msg.ok() || !msg.value()->Decode(message::Bytes(pkt)).ok()) continue;
    (void)msg.value()->Name();
    (void)msg.value()->PacketId();
    Bytes again(static_cast<size_t>(msg.value()->Len()));
    auto n = msg.value()->Encode(message::Bytes(again));
    if (!n.ok() || again.size() != total || std::memcmp(again.data(), pkt.data(), total) != 0) __builtin_trap();
  }
}

std::shared_ptr<service::Core> MakeCore() {
  auto core = std::make_shared<service::Core>();
  if (!core->CheckConfiguration().ok()) __builtin_trap();
  core->reply_wait = std::chrono::milliseconds(0);
  return core;
}

Bytes Connect(bool clean) {
  const std::string id = "fuzz";
  Bytes b = {0x10, 0, 0, 4, 'M', 'Q', 'T', 'T', 4, static_cast<uint8_t>(clean ? 2 : 0), 0, 60, 0,
             static_cast<uint8_t>(id.size())};
  b.insert(b.end(), id.begin(), id.end());
  b[1] = static_cast<uint8_t>(b.size() - 2);
  return b;
}

// Advances a fresh ring by n bytes, so that what follows starts there.
void Skip(service::Buffer& b, int64_t n) {
  if (n == 0) return;
  Bytes junk(static_cast<size_t>(n));
  if (!b.Write(junk).ok() || !b.ReadCommit(n).ok()) __builtin_trap();
}

// One connection: its CONNECT (the packet at the start of the bytes), then the bytes after
// it through the processor.
void Serve(const std::shared_ptr<service::Core>& core, const uint8_t* data, size_t size, int64_t skip) {
  static uint64_t ids = 0;
  // The CONNECT as the set-up reads it: the type byte, the length bytes, the body.
  if (size < 2) return;
  size_t k = 1;
  int64_t remlen = 0;
  for (int shift = 0;; shift += 7) {
    if (k >= size || k > 4) return;
    uint8_t b = data[k++];
    remlen |= static_cast<int64_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) break;
  }
  if (k + static_cast<size_t>(remlen) > size) return;
  Bytes raw(data, data + k + static_cast<size_t>(remlen));
  message::ConnectMessage req;
  if (!req.Decode(message::Bytes(raw)).ok()) return;
  const uint64_t id = ++ids;
  auto found = core->GetSession(req, id);
  if (!found.ok()) return;

  const size_t rest = size - raw.size();
  core->buffer_size = rest <= service::kMinBufferSize ? service::kMinBufferSize : service::kDefaultBufferSize;
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) __builtin_trap();
  ::close(sv[0]);
  static boost::asio::io_context loop;
  const auto strand = boost::asio::make_strand(loop);
  auto conn = std::make_shared<service::Conn>(core, id, 60, service::AdoptStream(strand, sv[1]),
                                              "fuzz", found.value().session, clock::Now(), nullptr);
  {
    std::lock_guard lk(core->mu);
    conn->MarkRegistrationDecided();
  }
  if (!conn->Prepare().ok()) __builtin_trap();
  Skip(conn->In(), skip % core->buffer_size);
  Skip(conn->Out(), skip % core->buffer_size);
  if (!conn->In().Write(std::span<const uint8_t>(data + raw.size(), rest)).ok()) __builtin_trap();
  conn->In().Close();
  // The completion holds the connection, as the server's does: it ends with its processor,
  // and with it its keep-alive timer (armed while the processor yielded mid-burst), which
  // would otherwise keep the loop running for its 2 s.
  boost::asio::co_spawn(strand, conn->Processor(), [conn](std::exception_ptr) {});
  conn.reset();
  loop.restart();
  loop.run();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::shared_ptr<service::Core> core = MakeCore();
  if (size == 0) return 0;
  const uint8_t opts = data[0];
  ++data;
  --size;
  RoundTrip(data, size);

  const int64_t skip = static_cast<int64_t>(opts >> 3) * 512;
  if (opts & 1) {
    Serve(core, data, size, skip);
  } else {
    Bytes stream = Connect(!(opts & 2));
    stream.insert(stream.end(), data, data + size);
    Serve(core, stream.data(), stream.size(), skip);
  }
  if (opts & 4) {
    Bytes again = Connect(false);
    again.insert(again.end(), {0xC0, 0x00});
    Serve(core, again.data(), again.size(), skip);
  }
  core->topics->Close();
  core->sessions->Close();
  return 0;
}
