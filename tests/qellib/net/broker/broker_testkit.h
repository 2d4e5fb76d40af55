// A broker on a free loopback port and raw-socket clients that speak bytes to it.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qellib/platform/socket.h"
#include "qellib/net/broker/server.h"
#include "tests/support/testsupport.h"

namespace vdr::broker::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes B(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(static_cast<uint8_t>(x));
  return out;
}

inline Bytes Cat(Bytes a, const std::string& s) {
  a.insert(a.end(), s.begin(), s.end());
  return a;
}

// A broker serving on "tcp://:0" in a thread of its own.
class BrokerFixture {
 public:
  explicit BrokerFixture(int connect_timeout = 0, int max_connections = 0)
      : BrokerFixture([&](service::Server& s) {
          s.ConnectTimeout = connect_timeout;
          s.MaxConnections = max_connections;
        }) {}
  // `configure` sets the server's settings before it serves.
  explicit BrokerFixture(const std::function<void(service::Server&)>& configure) {
    // Each test numbers its connections from 1, whatever ran before it in the process.
    service::ResetConnectionIdsForTest();
    configure(server);
    thread_ = std::thread([this] { (void)server.ListenAndServe("tcp://:0"); });
    // The bound only ends a failing run: a loaded machine can hold the serving thread back.
    for (int k = 0; k < 6000 && server.Addr().empty(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto addr = server.Addr();
    if (addr.empty()) {
      ADD_FAILURE() << "the broker did not listen";
      return;
    }
    port = std::stoi(addr.substr(addr.rfind(':') + 1));
  }
  ~BrokerFixture() {
    server.Close();
    if (thread_.joinable()) thread_.join();
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }

  service::Server server;
  int port = 0;

 private:
  std::thread thread_;
};

// A client socket with byte-exact reads under a time limit.
class Raw {
 public:
  struct Unconnected {};
  explicit Raw(Unconnected) {}
  explicit Raw(int port) {
    auto s = platform::Dial("127.0.0.1:" + std::to_string(port));
    EXPECT_TRUE(s.ok()) << s.ErrorText();
    if (s.ok()) sock = s.value();
  }
  void Send(const Bytes& b) { EXPECT_TRUE(sock->WriteAll(b.data(), b.size()).ok()); }
  // Exactly n bytes, or what came before the time limit / the end.
  Bytes Read(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(3)) {
    Bytes out(n);
    sock->SetReadDeadline(std::chrono::steady_clock::now() + limit);
    size_t got = 0;
    while (got < n) {
      auto r = sock->Read(out.data() + got, n - got);
      if (!r.ok()) break;
      got += r.value();
    }
    out.resize(got);
    return out;
  }
  // Whether the broker closed the connection within the limit.
  bool ClosedWithin(std::chrono::milliseconds limit) {
    uint8_t b;
    sock->SetReadDeadline(std::chrono::steady_clock::now() + limit);
    for (;;) {
      auto r = sock->Read(&b, 1);
      if (r.ok()) continue;
      return r.ErrorText() != "" && r.ErrorText().find("i/o timeout") == std::string::npos;
    }
  }
  // CONNECT at level 4 with clean session and the client id; expects CONNACK 0.
  void Connect(const std::string& id, bool clean = true, uint8_t expect_present = 0, uint8_t keepalive = 60) {
    Bytes body = B({0, 4, 'M', 'Q', 'T', 'T', 4, clean ? 2 : 0, 0, keepalive, 0, static_cast<int>(id.size())});
    body = Cat(body, id);
    Bytes pkt = B({0x10, static_cast<int>(body.size())});
    pkt.insert(pkt.end(), body.begin(), body.end());
    Send(pkt);
    EXPECT_EQ(Read(4), B({0x20, 0x02, expect_present, 0x00}));
  }
  void Subscribe(const std::string& filter, uint8_t qos, uint16_t id = 1) {
    Bytes body = B({id >> 8, id & 0xFF, 0, static_cast<int>(filter.size())});
    body = Cat(body, filter);
    body.push_back(qos);
    Bytes pkt = B({0x82, static_cast<int>(body.size())});
    pkt.insert(pkt.end(), body.begin(), body.end());
    Send(pkt);
    EXPECT_EQ(Read(5), B({0x90, 0x03, id >> 8, id & 0xFF, qos}));
  }

  std::shared_ptr<platform::Socket> sock;
};

// A raw client whose socket comes from `local` (another loopback address, a host of its own).
inline std::unique_ptr<Raw> From(const std::string& local, int port) {
  const int fd = testkit::DialFrom(local, port);
  EXPECT_GE(fd, 0) << local;
  auto raw = std::make_unique<Raw>(Raw::Unconnected{});
  raw->sock = std::make_shared<platform::Socket>(fd);
  return raw;
}

// The process's resident memory in bytes, once the allocator has handed back what is free
// (memory freed by earlier tests in the process would otherwise hide what is taken now).
inline size_t ResidentBytes() {
  ::malloc_trim(0);
  FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f != nullptr) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<size_t>(resident) * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// The type-and-flags byte, the remaining length of the body, the body.
inline Bytes Packet(uint8_t head, const Bytes& body) {
  Bytes pkt = B({head});
  size_t n = body.size();
  do {
    uint8_t b = n & 0x7F;
    n >>= 7;
    if (n) b |= 0x80;
    pkt.push_back(b);
  } while (n);
  pkt.insert(pkt.end(), body.begin(), body.end());
  return pkt;
}

inline Bytes Publish(const std::string& topic, const std::string& payload, int qos = 0, uint16_t id = 0, bool retain = false) {
  Bytes body = B({static_cast<int>(topic.size() >> 8), static_cast<int>(topic.size() & 0xFF)});
  body = Cat(body, topic);
  if (qos > 0) {
    body.push_back(static_cast<uint8_t>(id >> 8));
    body.push_back(static_cast<uint8_t>(id));
  }
  body = Cat(body, payload);
  return Packet(static_cast<uint8_t>(0x30 | (qos << 1) | (retain ? 1 : 0)), body);
}

inline Bytes SubscribePacket(const std::string& filter, uint8_t qos, uint16_t id = 1) {
  Bytes body = B({id >> 8, id & 0xFF, static_cast<int>(filter.size() >> 8), static_cast<int>(filter.size() & 0xFF)});
  body = Cat(body, filter);
  body.push_back(qos);
  return Packet(0x82, body);
}

// True as soon as f() holds; the limit only ends a failing run (a loaded machine can hold a
// connection's thread back for seconds).
template <class F>
bool Eventually(F f, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return f();
}

}  // namespace vdr::broker::testing
