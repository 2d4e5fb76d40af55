// The service's own broker in the test process, and a paho client on it that records what
// arrives on the topics it subscribed.
#pragma once

#include <mqtt/async_client.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pkg/ltcp/socket.h"
#include "qellib/net/emqtt/emqtt.h"
#include "tests/support/testsupport.h"

namespace vdr::testing {

// The local broker for the life of the object: started as the service starts it, taken
// out of the process-wide holder again at the end, so that a later test in the same process
// finds no broker.
struct LocalBroker {
  int port = testkit::FreePort();
  int ws = testkit::FreePort();
  std::shared_ptr<broker::service::Server> server;
  LocalBroker() {
    config::MQTTServerSection cfg{std::to_string(port), std::to_string(ws), ""};
    std::thread([cfg] { emqtt::StartServer(cfg); }).detach();
    // Ready once the holder has this broker and it listens on the port.
    const std::string suffix = ":" + std::to_string(port);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      auto s = emqtt::Server().MQTT();
      const std::string addr = s ? s->Addr() : "";
      if (addr.size() > suffix.size() && addr.compare(addr.size() - suffix.size(), suffix.size(), suffix) == 0) {
        server = s;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "broker did not start";
  }
  ~LocalBroker() {
    if (!server) return;
    if (emqtt::Server().MQTT() == server) emqtt::Server().SetMQTT(nullptr);
    server->Close();
  }
  LocalBroker(const LocalBroker&) = delete;
  LocalBroker& operator=(const LocalBroker&) = delete;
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
