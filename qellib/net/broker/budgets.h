// What one client may make the broker hold, and MQTT 3.1.1's string and packet rules.
//
// Budgets (each a server setting; 0 takes the default):
// - a client identifier of at most 256 bytes; a longer one gets CONNACK 2;
// - at most 64 levels in a topic or filter: a filter past it gets 0x80 in its SUBACK, a
//   PUBLISH past it ends its connection;
// - at most 1,000 filters and 1 MiB of them per session (sessions.h says how a filter is
//   counted); a new one past either gets 0x80;
// - 64 MiB of filters for all sessions, a quarter of it for those of one address
//   (SharedBudget); a new one past either gets 0x80;
// - 256 MiB queued for delivery to all clients, a quarter of it per address; a delivery
//   past either is dropped;
// - at most 1,000 sessions kept for clients without clean session, a quarter of them from
//   one address; past either the kept session offline longest (of that address, or of
//   anyone) is dropped to make room, and a CONNECT finding every one connected gets CONNACK 3;
// - a retained store of at most 10,000 messages and 16 MiB (topics.h says how a message is
//   counted); past it the messages stored longest ago make room.
// Each refusal is logged at Warn once per episode: its first line names the bound, its last
// the count. Client identifiers: "MQTT服务 客户端ID超过%d字节 拒绝连接 %s" (bound, remote
// address), ended by the next CONNECT accepted with "MQTT服务 客户端ID超长 共拒绝%d个连接".
// Filters, per session: "(%s) MQTT服务 订阅主题超过%d层 拒绝订阅" and "(%s) MQTT服务 订阅已满(%d个 %d字节)
// 拒绝新订阅", ended by the connection's stop (the budget also once the session is back at
// half of it) with "(%s) MQTT服务 共拒绝%d个超过%d层的订阅" and "(%s) MQTT服务 订阅数恢复 共拒绝%d个订阅".
// Totals: "MQTT服务 订阅总量已满(%d字节) 拒绝新订阅" / "MQTT服务 订阅总量恢复 共拒绝%d个订阅",
// "MQTT服务 地址%s订阅已满(%d字节) 拒绝新订阅" / "MQTT服务 地址%s订阅恢复 共拒绝%d个订阅", and the same
// for deliveries, "MQTT服务 待发消息总量已满(%d字节) 丢弃新消息" / "MQTT服务 待发消息总量恢复 共丢弃%d条消息",
// "MQTT服务 地址%s待发消息已满(%d字节) 丢弃新消息" / "MQTT服务 地址%s待发消息恢复 共丢弃%d条消息", each
// ended once what is held is back at half the bound.
// Kept sessions: "MQTT服务 持久会话已满(%d个) 删除离线最久的会话" (or "MQTT服务 地址%s持久会话已满(%d个)
// 删除离线最久的会话"), and "MQTT服务 持久会话已满(%d个) 拒绝新的持久会话 %s" (bound, remote
// address) when none is offline; each ended once a new one is kept without dropping another,
// "MQTT服务 持久会话恢复 共删除%d个离线会话" / "MQTT服务 持久会话恢复 共拒绝%d个连接".
// Retained messages: "MQTT服务 保留消息已满(%d条 %d字节) 删除最早的保留消息", ended once one is
// stored without making room, "MQTT服务 保留消息恢复 共删除%d条最早的保留消息"; a message larger
// than the store, "MQTT服务 保留消息已满(%d条 %d字节) 不再保留新消息" / "MQTT服务 保留消息恢复 共未保留%d条消息".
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
constexpr int kDefaultMaxSubscriptionBytesTotal = 64 << 20;
constexpr int kDefaultMaxQueuedBytesTotal = 256 << 20;
constexpr size_t kLogIdChars = 64;

// The identifier as log lines show it.
std::string LogId(std::string_view id);
// A connection as its log lines name it: "%d/%s", its number and LogId of its client id.
struct ConnName {
  uint64_t id;
  std::string_view client_id;
  std::string Text() const;
};

// The log lines of a SharedBudget: the total's refusal ("%d" the bound) and its end ("%d"
// the refusals), an address's ("%s" the address, "%d" its share) and its end ("%s", "%d").
struct ShareTexts {
  const char* full;
  const char* recovered;
  const char* address_full;
  const char* address_recovered;
};

// What all clients together, and the clients of one address (AddressGroup), may make the
// broker hold of one kind, in bytes. Holders charge through the Account of their address.
// A refusal starts an episode, logged once; the episode ends, logged with its count, once
// what is held is back at half the bound (the total's, or the address's share).
class SharedBudget : public std::enable_shared_from_this<SharedBudget> {
 public:
  SharedBudget(int64_t total, int64_t per_address, ShareTexts texts);

  class Account final : public sessions::ChargeAccount {
   public:
    Account(std::shared_ptr<SharedBudget> owner, std::string address);
    ~Account() override;
    // Takes n bytes when they fit the address's share and the total; else counts a refusal
    // and takes nothing.
    bool Take(int64_t n);
    // Whether n more bytes fit, counting a refusal when not; the bytes are charged later.
    bool Admit(int64_t n);
    void Give(int64_t n) { Charge(-n); }
    // Counts bytes held (a negative delta gives them back), whether they fit or not.
    void Charge(int64_t delta) override;
    int64_t Held() const { return held_.load(); }
    const std::string& Address() const { return address_; }

   private:
    void Refused(bool address_full);
    std::shared_ptr<SharedBudget> owner_;
    const std::string address_;
    std::atomic<int64_t> held_{0};
    uint64_t refused_ = 0;  // under owner_->mu_
    std::atomic<bool> episode_{false};
  };

  // The account of an address (one object per address while it is held).
  std::shared_ptr<Account> For(const std::string& address);
  int64_t Held() const { return held_.load(); }
  int64_t Total() const { return total_; }
  int64_t PerAddress() const { return per_address_; }

 private:
  const int64_t total_, per_address_;
  const ShareTexts texts_;
  std::atomic<int64_t> held_{0};
  std::mutex mu_;  // the accounts and the episodes
  std::map<std::string, std::weak_ptr<Account>> accounts_;
  uint64_t refused_ = 0;
  std::atomic<bool> episode_{false};
};

struct BudgetLimits {
  size_t client_id_bytes = kDefaultMaxClientIdBytes;
  size_t topic_levels = kDefaultMaxTopicLevels;
  size_t subscriptions = kDefaultMaxSubscriptions;
  size_t subscription_bytes = kDefaultMaxSubscriptionBytes;
  size_t subscription_bytes_total = kDefaultMaxSubscriptionBytesTotal;
  size_t subscription_bytes_per_address = kDefaultMaxSubscriptionBytesTotal / 4;
  size_t queued_bytes_total = kDefaultMaxQueuedBytesTotal;
  size_t queued_bytes_per_address = kDefaultMaxQueuedBytesTotal / 4;
  size_t persistent_sessions = kDefaultMaxPersistentSessions;
  size_t persistent_sessions_per_address = kDefaultMaxPersistentSessions / 4;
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
  // Whether a new session may be kept for a client without clean session from `remote`:
  // past the address's share or the bound, the kept session offline longest (of that
  // address, or of anyone) is dropped to make room; refused only when each one is online.
  bool AdmitPersistent(sessions::SessionsProvider& sessions, const std::string& remote);
  // The process-wide budgets: the filters held by all sessions (charged as FilterCharge)
  // and the bytes queued for delivery to all clients. A connection takes its queued bytes
  // through the account of its address (Queued()->For(AddressGroup(remote))): Take before a
  // delivery is queued (false: drop it, as past the client's own bound), Give once it has
  // been written or dropped.
  std::shared_ptr<SharedBudget> Subscriptions() const;
  std::shared_ptr<SharedBudget> Queued() const;
  // Stores a retained PUBLISH unless the store is full.
  void Retain(topics::TopicsProvider& topics, const message::PublishMessage& msg);
  // A connection of the session stops: its episodes end, and the session is offline once
  // no connection uses it.
  void Ended(sessions::Session& sess, ConnName who) const;

 private:
  std::mutex mu_;
  uint64_t long_ids_ = 0;    // CONNECTs refused in the current episode
  uint64_t unretained_ = 0;  // retained PUBLISHes not stored in the current episode
  uint64_t unkept_ = 0;      // persistent sessions refused in the current episode
  uint64_t dropped_ = 0;     // kept sessions dropped for new ones in the current episode
  uint64_t dropped_of_address_ = 0;  // the same, of an address past its share
  uint64_t evicted_ = 0;     // retained messages dropped for new ones in the current episode
  void MakeShared() const;
  mutable std::once_flag shared_once_;
  mutable std::shared_ptr<SharedBudget> subscriptions_, queued_;
};

}  // namespace vdr::broker::service
