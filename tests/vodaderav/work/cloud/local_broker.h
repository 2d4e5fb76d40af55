// The service's own broker in the test process, and a paho client on it that records what
// arrives on the topics it subscribed.
#pragma once

#include <mqtt/async_client.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pkg/ltcp/socket.h"
#include "qellib/net/emqtt/emqtt.h"
#include "tests/support/testsupport.h"

namespace vdr::testing {

// Starts the broker once per process; its TCP and websocket ports.
struct LocalBroker {
  int port = testkit::FreePort();
  int ws = testkit::FreePort();
  LocalBroker() {
    config::MQTTServerSection cfg{std::to_string(port), std::to_string(ws), ""};
    std::thread([cfg] { emqtt::StartServer(cfg); }).detach();
    for (int k = 0; k < 400; ++k) {
      if (ltcp::Dial("127.0.0.1:" + std::to_string(port)).ok()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "broker did not start";
  }
};

struct Subscriber {
  mqtt::async_client cli;
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> got;

  Subscriber(int port, const std::string& id, const std::string& filter = "#")
      : cli("tcp://127.0.0.1:" + std::to_string(port), id, nullptr) {
    cli.set_message_callback([this](mqtt::const_message_ptr m) {
      std::lock_guard lk(mu);
      got.emplace_back(m->get_topic(), m->to_string());
    });
    auto opts = mqtt::connect_options_builder().connect_timeout(std::chrono::seconds(10)).finalize();
    cli.connect(opts)->wait();
    if (!filter.empty()) cli.subscribe(filter, 0)->wait();
  }
  ~Subscriber() {
    try {
      if (cli.is_connected()) cli.disconnect()->wait();
    } catch (...) {
    }
  }
  std::vector<std::pair<std::string, std::string>> Got() {
    std::lock_guard lk(mu);
    return got;
  }
  bool WaitFor(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (Got().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

// A bare MQTT 3.1.1 client over a socket: CONNECT with the id, then a ping answered, so
// the broker has registered it when the constructor returns.
struct RawClient {
  std::shared_ptr<ltcp::Socket> sock;
  RawClient(int port, const std::string& id) {
    auto d = ltcp::Dial("127.0.0.1:" + std::to_string(port));
    if (!d.ok()) {
      ADD_FAILURE() << "dial";
      return;
    }
    sock = d.value();
    std::vector<uint8_t> p = {0x10, 0, 0x00, 0x04, 'M', 'Q', 'T', 'T', 0x04, 0x02, 0x00, 0x3C,
                              0, static_cast<uint8_t>(id.size())};
    p.insert(p.end(), id.begin(), id.end());
    p[1] = static_cast<uint8_t>(p.size() - 2);
    uint8_t ack[4], pong[2];
    const uint8_t ping[2] = {0xC0, 0x00};
    Status st = sock->WriteAll(p.data(), p.size());
    if (st.ok()) st = sock->ReadFull(ack, 4);
    if (st.ok()) st = sock->WriteAll(ping, 2);
    if (st.ok()) st = sock->ReadFull(pong, 2);
    if (!st.ok()) ADD_FAILURE() << "connect " << id << ": " << st.ErrorText();
  }
  ~RawClient() {
    if (sock) sock->Close();
  }
};

}  // namespace vdr::testing
