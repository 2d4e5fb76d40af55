/*
 * Opens a websocket to the broker, speaks just enough MQTT to connect and subscribe to one topic,
 * and then lets a thread collect what arrives. The constructor sends CONNECT, reads until the
 * CONNACK bytes are in, sends SUBSCRIBE and only then starts the reader. Incoming bytes all pass
 * through ReadOne, which appends them under the mutex, counts PUBLISH packets and wakes WaitFor.
 * The destructor shuts the socket down to end the reader's blocking read before it joins the
 * thread.
 */
#include <utility>  // before Boost.Asio: g++ 12 and std::exchange

#include "tools/consolesim/consolesim.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vdr::consolesim {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

// The explicit length is needed because the bytes contain zeros, at which a plain C string would
// end.
const std::string Console::kConnack("\x20\x02\x00\x00", 4);
const std::string Console::kSuback("\x90\x03\x00\x01\x00", 5);

struct Console::Impl {
  net::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
  bool connected = false;
  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::string received;
  std::size_t parsed = 0;  // bytes of `received` counted into whole packets
  std::atomic<int64_t> publishes{0};
  std::thread reader;

  // Reads one websocket message; false once the connection ended.
  bool ReadOne() {
    beast::flat_buffer buf;
    beast::error_code ec;
    ws.read(buf, ec);
    if (ec) return false;
    // Locked only after the blocking read, so WaitFor and Received can run while the connection is
    // idle.
    std::lock_guard lk(mu);
    received += beast::buffers_to_string(buf.data());
    // Count the PUBLISH packets of the MQTT stream, whole packets only.
    while (received.size() - parsed >= 2) {
      // The remaining length follows the first byte in up to four bytes of seven bits each, lowest
      // group first; a set high bit means another byte follows. C1 02 gives 65 + 2 * 128 = 321 and
      // leaves k at 3.
      std::size_t len = 0, k = 1, mult = 1;
      while (k < received.size() - parsed && k <= 4) {
        const auto b = static_cast<uint8_t>(received[parsed + k]);
        len += (b & 0x7F) * mult;
        mult *= 128;
        ++k;
        if (!(b & 0x80)) break;
      }
      // A packet whose body is still incomplete is left uncounted; parsed stays at its first byte,
      // and the next message resumes there.
      if (received.size() - parsed < k + len) break;
      // The high four bits are the packet type and the low four are flags, so 0x31 counts too.
      if ((static_cast<uint8_t>(received[parsed]) & 0xF0) == 0x30) publishes.fetch_add(1);
      parsed += k + len;
    }
    changed.notify_all();
    return true;
  }
  bool Has(const std::string& bytes) const {
    std::lock_guard lk(mu);
    return received.find(bytes) != std::string::npos;
  }
};

Console::Console(int wsPort, const std::string& topic) : impl_(std::make_unique<Impl>()) {
  auto& ws = impl_->ws;
  try {
    tcp::resolver r(impl_->ioc);
    net::connect(ws.next_layer(), r.resolve("127.0.0.1", std::to_string(wsPort)));
    // Has to be set before the handshake, since it changes the upgrade request.
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
      req.set(beast::http::field::origin, "http://127.0.0.1");
      req.set(beast::http::field::sec_websocket_protocol, "mqtt");
    }));
    ws.handshake("127.0.0.1", "/mqtt");
    ws.binary(true);
  } catch (const std::exception&) {
    // No reader was started, which the destructor allows for by testing joinable.
    return;
  }
  impl_->connected = true;
  // The second byte, 0x10, is the count of the 16 bytes after it, so a longer client name changes
  // both that and its own length.
  const std::vector<uint8_t> connect = {0x10, 0x10, 0x00, 0x04, 'M', 'Q', 'T', 'T', 0x04, 0x02, 0x00, 0x3C,
                                        0x00, 0x04, 'w',  'e',  'b',  '1'};
  // The length covers the packet id (2), the topic's length field (2), the topic and the QoS byte
  // (1): 8 for "a/b". One length byte reaches 127, so a topic may have up to 122 characters.
  std::vector<uint8_t> sub = {0x82, static_cast<uint8_t>(5 + topic.size()), 0x00, 0x01, 0x00,
                              static_cast<uint8_t>(topic.size())};
  // Byte by byte: g++ 12 takes a range insert here for an overflow (-Warray-bounds).
  for (char c : topic) sub.push_back(static_cast<uint8_t>(c));
  sub.push_back(0x00);
  // Every write comes before the reader thread starts: the stream takes one caller at a time.
  beast::error_code ec;
  ws.write(net::buffer(connect), ec);
  bool acked = false;
  // Looks before each read and gives up after 100 messages or when the connection ends; without
  // CONNACK no SUBSCRIBE is sent.
  for (int k = 0; k < 100 && !ec; ++k)
    if ((acked = impl_->Has(kConnack)) || !impl_->ReadOne()) break;
  if (acked) ws.write(net::buffer(sub), ec);
  impl_->reader = std::thread([this] {
    while (impl_->ReadOne()) {
    }
  });
}

Console::~Console() {
  beast::error_code ec;
  impl_->ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
  if (impl_->reader.joinable()) impl_->reader.join();
  // Closed only after the join, because the reader uses the socket until then.
  impl_->ws.next_layer().close(ec);
}

bool Console::Connected() const { return impl_->connected; }

bool Console::WaitFor(const std::string& bytes, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(impl_->mu);
  return impl_->changed.wait_for(lk, timeout, [&] { return impl_->received.find(bytes) != std::string::npos; });
}

std::string Console::Received() const {
  std::lock_guard lk(impl_->mu);
  return impl_->received;
}

int64_t Console::Publishes() const { return impl_->publishes.load(); }

}  // namespace vdr::consolesim
