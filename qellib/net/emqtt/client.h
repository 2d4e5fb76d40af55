// The cloud MQTT client: one connection from the service to the venue cloud's broker, on
// which the shop's topics are subscribed and replies, acknowledgements and caller numbers
// are published (MQTT 3.1.1 over paho).
//
// OpenClientUseAuth makes the process-wide client (id: prefix + Unix time in nanoseconds,
// kept across reconnections), stores it before connecting and connects with clean session,
// keep-alive 30 s, connect time-out 30 s, automatic reconnection of a lost connection
// (the interval growing up to 10 minutes) and no persistence files. On every connection
// the connect handler publishes the handle and renews the subscriptions in list order,
// each waited for, from a task of the general pool.
//
// A first connection that fails writes "连接 mqtt:%s 发生错误 %s" and is then retried in
// the background with the same growing interval (each later failure one Warn line, at
// most one a minute), so a PC that boots before its network still follows the cloud.
//
// Every text goes to the standard error log (qellog::StdLog): "连接上了 mqtt:%s",
// "订阅EMQTT通道%s 成功", "订阅EMQTT通道%s 发生错误:%s", "取消订阅EMQTT通道%s 成功",
// "取消订阅EMQTT通道%s 发生错误:%s", "EMQTT 未连接上服务器" (no handle yet),
// "发生消息到通道%s错误，Emqtt 未连接" (a publication while the link is down; dropped).
// The broker's host is a deployment setting and is written as "***" in these lines; the
// user name and password are never written.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace mqtt {
class async_client;
}

namespace vdr::config {
struct MQTTClientSection;  // config.h
}  // namespace vdr::config

namespace vdr::emqtt {

struct Message {
  std::string Topic;
  std::string Payload;
};

class EmqttClient;
using Handler = std::function<void(EmqttClient& client, const Message& msg)>;

struct Topic {
  std::string Name;  // the topic filter
  Handler Fun;
};

class EmqttClient {
 public:
  EmqttClient(std::string server, std::string port, std::vector<Topic> topics);
  ~EmqttClient();
  EmqttClient(const EmqttClient&) = delete;
  EmqttClient& operator=(const EmqttClient&) = delete;

  const std::string Server;
  const std::string Port;
  const std::vector<Topic> Topics;

  // The live client handle: empty until the first connection, then set for good.
  mqtt::async_client* MQTT() const { return handle_.load(std::memory_order_acquire); }
  const std::string& ClientID() const { return id_; }
  bool Connected() const;

  // Subscribes with QoS 0 and waits for the broker's answer; the handler receives the
  // filter's messages.
  void Subscribe(const std::string& filter, Handler handler);
  // Unsubscribes the list's topics (all for an empty name, else the one of that name),
  // each waited for, in list order.
  void Unsubscribe(const std::string& name);
  // Disconnects (250 ms for outstanding work) and stops a pending first-connection retry.
  void Close();
  // QoS 0, not retained, not waited for.
  void Publish(const std::string& topic, std::string_view payload);
  void PublishStrMsg(const std::string& topic, const std::string& text) { Publish(topic, text); }

 private:
  friend bool OpenClientUseAuth(const std::string&, const config::MQTTClientSection&, std::vector<Topic>);
  struct Impl;
  void OnConnected();
  void OnMessage(const Message& msg);
  void RetryFirstConnection();

  std::string id_;
  std::string shown_url_;  // the URL with the host hidden
  std::unique_ptr<Impl> impl_;
  std::atomic<mqtt::async_client*> handle_{nullptr};
  std::atomic<bool> closed_{false};
  std::mutex routes_mu_;
  std::vector<Topic> routes_;
};

// The process-wide client, or null before OpenClientUseAuth.
std::shared_ptr<EmqttClient> Client();

// Makes the client for "tcp://server:port", stores it in Client() and connects; whether
// the first connection succeeded.
bool OpenClientUseAuth(const std::string& prefix, const config::MQTTClientSection& cfg, std::vector<Topic> topics);

// The reconnection interval: from `min` doubling to `max` (1 s to 10 minutes unless a
// test sets it before OpenClientUseAuth).
void SetReconnectInterval(std::chrono::seconds min, std::chrono::seconds max);

// Whether a topic filter ('+' one level, '#' the rest) covers a topic.
bool FilterMatches(std::string_view filter, std::string_view topic);

}  // namespace vdr::emqtt
