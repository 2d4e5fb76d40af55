// What one client may make the broker hold, and MQTT 3.1.1's string and packet rules.
//
// Budgets (each a server setting; 0 takes the default):
// - a client identifier of at most 256 bytes; a longer one gets CONNACK 2;
// - at most 64 levels in a topic or filter: a filter past it gets 0x80 in its SUBACK, a
//   PUBLISH past it ends its connection;
// - at most 1,000 filters and 1 MiB of them per session (sessions.h says how a filter is
//   counted); a new one past either gets 0x80;
// - every byte held for the clients of one host (AddressGroup) — rings, queued and in-flight
//   messages, sessions with their wills and filters — in one account per host within one
//   total of 512 MiB, shared by the fair-share rule (hostbytes.h): past its account a host's
//   new filter gets 0x80, a delivery to it is dropped, a new connection or kept session of
//   it gets CONNACK 3, and a connection whose packet cannot be read whole is closed;
// - at most 1,000 sessions kept for clients without clean session, shared by the same
//   rule: a host within its fair share has the session offline longest of the host furthest
//   above its own dropped to make room, a host past its share its own; a CONNECT finding
//   none that may go gets CONNACK 3;
// - a retained store of at most 10,000 messages and 16 MiB (topics.h says how a message is
//   counted and who makes room).
// Each refusal is logged at Warn once per episode: its first line names the bound, its last
// the count. Client identifiers: "MQTT服务 客户端ID超过%d字节 拒绝连接 %s" (bound, remote
// address), ended by the next CONNECT accepted with "MQTT服务 客户端ID超长 共拒绝%d个连接".
// Filters, per session: "(%s) MQTT服务 订阅主题超过%d层 拒绝订阅" and "(%s) MQTT服务 订阅已满(%d个 %d字节)
// 拒绝新订阅", ended by the connection's stop (the budget also once the session is back at
// half of it) with "(%s) MQTT服务 共拒绝%d个超过%d层的订阅" and "(%s) MQTT服务 订阅数恢复 共拒绝%d个订阅".
// Kept sessions: "MQTT服务 持久会话已满(%d个) 删除离线最久的会话", and "MQTT服务 持久会话已满(%d个)
// 拒绝新的持久会话 %s" (bound, remote address) when none may go; each ended once a new one is
// kept without dropping another, "MQTT服务 持久会话恢复 共删除%d个离线会话" / "MQTT服务 持久会话恢复
// 共拒绝%d个连接".
// Retained messages: "MQTT服务 保留消息已满(%d条 %d字节) 删除最早的保留消息" and, for a message
// that may not be stored, "MQTT服务 保留消息已满(%d条 %d字节) 不再保留新消息", each ended once the
// store is back at half its bounds (or emptied), "MQTT服务 保留消息恢复 共删除%d条最早的保留消息" /
// "MQTT服务 保留消息恢复 共未保留%d条消息"; a topic's message replaced by a new one neither starts
// nor ends an episode.
//
// Rules: a topic, filter or will topic that is not well-formed UTF-8 or holds U+0000, a
// SUBSCRIBE whose requested-QoS byte is above 2 (QoS 3 or reserved bits), and packet
// identifier 0 on a QoS 1 or 2 PUBLISH, a SUBSCRIBE or an UNSUBSCRIBE end the connection
// (a CONNECT is closed without CONNACK), logged once per connection with "(%s) MQTT服务
// 数据包不合规 关闭连接: %s" (or "MQTT服务 连接请求不合规 关闭连接 %s: %s" with the remote address).
// An empty will topic, or one holding "+" or "#" or past the level bound, gets CONNACK 2.
//
// Client identifiers in log lines are cut to 64 characters, control bytes shown as "?".
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "qellib/common/result/result.h"
#include "qellib/net/broker/hostbytes.h"
#include "qellib/net/broker/message.h"
#include "qellib/net/broker/sessions.h"
#include "qellib/net/broker/topics.h"

namespace vdr::broker::service {

constexpr int kDefaultMaxClientIdBytes = 256;
constexpr int kDefaultMaxTopicLevels = 64;
constexpr int kDefaultMaxSubscriptions = 1000;
constexpr int kDefaultMaxSubscriptionBytes = 1 << 20;
constexpr int kDefaultMaxPersistentSessions = 1000;
constexpr int kDefaultMaxRetainedMessages = 10000;
constexpr int kDefaultMaxRetainedBytes = 16 << 20;
constexpr size_t kLogIdChars = 64;

// The identifier as log lines show it.
std::string LogId(std::string_view id);
// A connection as its log lines name it: "%d/%s", its number and LogId of its client id.
struct ConnName {
  uint64_t id;
  std::string_view client_id;
  std::string Text() const;
};

struct BudgetLimits {
  size_t client_id_bytes = kDefaultMaxClientIdBytes;
  size_t topic_levels = kDefaultMaxTopicLevels;
  size_t subscriptions = kDefaultMaxSubscriptions;
  size_t subscription_bytes = kDefaultMaxSubscriptionBytes;
  int64_t held_bytes = kDefaultMaxHeldBytes;  // HostBytes's total
  int64_t loopback_reserve = kDefaultLoopbackReserve;
  size_t persistent_sessions = kDefaultMaxPersistentSessions;
  size_t retained_messages = kDefaultMaxRetainedMessages;
  size_t retained_bytes = kDefaultMaxRetainedBytes;
};

// What becomes of a decoded CONNECT.
enum class ConnectVerdict { kAccept, kRefuse /* CONNACK 2 */, kClose /* no CONNACK */ };

class Budgets {
 public:
  BudgetLimits limits;  // set before the first connection

  // Gives the store its retained bound.
  void Apply(topics::TopicsProvider& topics) const;
  ConnectVerdict CheckConnect(const message::ConnectMessage& req, const std::string& remote);
  // A packet that must end its connection gives an error with code closed.
  Status CheckPacket(const message::Message& m, ConnName who) const;
  // Whether a filter of a SUBSCRIBE may be subscribed (else its SUBACK code is 0x80).
  bool AdmitFilter(std::string_view filter, sessions::Session& sess, ConnName who) const;
  // Whether a new session may be kept for a client without clean session from `remote`,
  // by the fair-share rule over the kept sessions' owners: at the bound, within its share
  // the session offline longest of a host above its own makes room (or none, when each is
  // online), past its share its own; refused when none of its own may go.
  bool AdmitPersistent(sessions::SessionsProvider& sessions, const std::string& remote);
  // The one account per host of every byte held for it (hostbytes.h): a connection and its
  // session charge through Bytes()->For(AddressGroup(remote)).
  std::shared_ptr<HostBytes> Bytes() const;
  // Stores a retained PUBLISH unless the store is full.
  void Retain(topics::TopicsProvider& topics, const message::PublishMessage& msg, const std::string& owner = "");
  // A connection of the session stops: its episodes end, and the session is offline once
  // no connection uses it.
  void Ended(sessions::Session& sess, ConnName who) const;

 private:
  std::mutex mu_;
  uint64_t long_ids_ = 0;    // CONNECTs refused in the current episode
  uint64_t unretained_ = 0;  // retained PUBLISHes not stored in the current episode
  uint64_t unkept_ = 0;      // persistent sessions refused in the current episode
  uint64_t dropped_ = 0;     // kept sessions dropped for new ones in the current episode
  uint64_t evicted_ = 0;     // retained messages dropped for new ones in the current episode
  mutable std::once_flag bytes_once_;
  mutable std::shared_ptr<HostBytes> bytes_;
};

}  // namespace vdr::broker::service
