// consolesim: the web console as the service's broker sees it: an MQTT client ("web1") over the
// websocket bridge (path /mqtt, protocol "mqtt", a page's Origin), subscribed to one topic
// at QoS 0. A reader thread keeps every byte received and counts the PUBLISH packets.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace vdr::consolesim {

class Console {
 public:
  // Connects and sends CONNECT; once CONNACK came, SUBSCRIBE. Connected() says whether the
  // handshake worked; the acknowledgements are among Received().
  Console(int wsPort, const std::string& topic);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  bool Connected() const;
  // Waits until the bytes received contain `bytes`.
  bool WaitFor(const std::string& bytes, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  std::string Received() const;
  int64_t Publishes() const;

  // The acknowledgements as the broker writes them.
  static const std::string kConnack;  // 20 02 00 00
  static const std::string kSuback;   // 90 03 00 01 00 (packet 1, QoS 0 granted)

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vdr::consolesim
