// Helpers for the framework's tests: a plain message type, wire frames, a server on a
// loopback port and bounded waits.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>
#include <future>
#include <string>
#include <thread>

#include "pkg/ltcp/ltcp.h"

namespace vdr::ltcp::testing {

// Both ends of a local stream, for feeding a codec bytes.
struct Pipe {
  std::shared_ptr<Socket> a, b;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    a = std::make_shared<Socket>(fds[0]);
    b = std::make_shared<Socket>(fds[1]);
  }
  void Feed(const std::string& bytes) {
    // From a thread: big bodies do not fit the socket buffer.
    std::thread([s = a, bytes] { (void)s->WriteAll(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); })
        .detach();
  }
};

// A message whose body is kept as it came.
class RawMessage : public Message {
 public:
  RawMessage(int32_t type, std::string body) : type_(type), body_(std::move(body)) {}
  int32_t MessageNumber() const override { return type_; }
  Result<Bytes> Serialize() const override { return Bytes(body_.begin(), body_.end()); }
  const std::string& Body() const { return body_; }

 private:
  int32_t type_;
  std::string body_;
};

inline MessagePtr Raw(int32_t type, std::string body) { return std::make_shared<RawMessage>(type, std::move(body)); }

// Registers `type` so that the default codec decodes it into a RawMessage.
inline void RegisterRaw(int32_t type, HandlerFunc handler = nullptr) {
  Register(
      type, [type](const Bytes& b) -> Result<MessagePtr> { return Raw(type, std::string(b.begin(), b.end())); },
      std::move(handler));
}

// The default codec's bytes of one message.
inline std::string Frame(int32_t type, const std::string& body) {
  auto bytes = TypeLengthValueCodec().Encode(RawMessage(type, body));
  return std::string(bytes->begin(), bytes->end());
}

// Polls pred for up to 10 s.
inline bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

// A server serving 127.0.0.1 on a free port from a thread of its own.
struct RunningServer {
  std::shared_ptr<Server> server;
  std::string addr;
  std::shared_ptr<std::promise<Status>> done = std::make_shared<std::promise<Status>>();
  std::future<Status> result = done->get_future();
  // Clients are declared after the server, so they are gone by now: let their close
  // sequences finish before the test process ends.
  ~RunningServer() {
    if (server) Eventually([this] { return server->LiveConns() == 0; });
  }
  RunningServer() = default;
  RunningServer(RunningServer&&) = default;
};

inline RunningServer Serve(std::vector<ServerOption> opts) {
  RunningServer rs;
  rs.server = NewServer(opts);
  auto lis = Listen("127.0.0.1:0");
  EXPECT_TRUE(lis.ok()) << lis.ErrorText();
  rs.addr = lis.value()->Addr();
  std::thread([srv = rs.server, l = lis.value(), done = rs.done] { done->set_value(srv->Start(l)); }).detach();
  return rs;
}

struct Client {
  std::shared_ptr<Socket> sock;
  explicit Client(const std::string& addr) {
    auto s = Dial(addr);
    EXPECT_TRUE(s.ok()) << s.ErrorText();
    if (s.ok()) sock = s.value();
  }
  void Send(const std::string& bytes) const {
    auto st = sock->WriteAll(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_TRUE(st.ok()) << st.ErrorText();
  }
  // Reads one default-codec message: type and body, or the read error.
  Result<std::pair<int32_t, std::string>> Read() const {
    uint8_t head[8];
    if (auto st = sock->ReadFull(head, 8); !st.ok()) return st.error();
    int32_t type = int32_t(head[0] | head[1] << 8 | head[2] << 16 | uint32_t(head[3]) << 24);
    uint32_t len = head[4] | head[5] << 8 | head[6] << 16 | uint32_t(head[7]) << 24;
    std::string body(len, '\0');
    if (len) {
      if (auto st = sock->ReadFull(reinterpret_cast<uint8_t*>(body.data()), len); !st.ok()) return st.error();
    }
    return std::make_pair(type, body);
  }
  // True when the server has closed the connection (end of stream or reset).
  bool SeesClose() const {
    uint8_t b;
    return !sock->ReadFull(&b, 1).ok();
  }
};

// What the callbacks saw.
struct Seen {
  std::mutex mu;
  std::vector<std::string> messages;
  std::vector<int64_t> connected, closed;
  std::vector<ServerOption> Options() {
    return {OnConnectOption([this](const WriteCloserPtr& c) {
              std::lock_guard lk(mu);
              connected.push_back(AsServerConn(c)->NetID());
              return true;
            }),
            OnMessageOption([this](const MessagePtr& m, const WriteCloserPtr&) {
              std::lock_guard lk(mu);
              messages.push_back(static_cast<const RawMessage&>(*m).Body());
            }),
            OnCloseOption([this](const WriteCloserPtr& c) {
              std::lock_guard lk(mu);
              closed.push_back(AsServerConn(c)->NetID());
            })};
  }
  size_t Messages() {
    std::lock_guard lk(mu);
    return messages.size();
  }
  std::vector<int64_t> Closed() {
    std::lock_guard lk(mu);
    return closed;
  }
  std::vector<int64_t> Connected() {
    std::lock_guard lk(mu);
    return connected;
  }
};

}  // namespace vdr::ltcp::testing
