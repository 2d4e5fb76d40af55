// Broker sessions (one per client identifier) with their acknowledgement queues, and the
// session store chosen by name ("mem").
//
// An acknowledgement queue tracks QoS 1 and 2 exchanges with one client: a power-of-two
// ring in arrival order, looked up by packet identifier; entries complete from the head
// only. Each queue holds at most 1 MiB of stored messages unless its owner sets another
// limit (a connection sets its outbound bound on the queues of its deliveries): "ack/insert:
// more than %d bytes of messages waiting for acknowledgement", code full.
//
// Texts: "Session already initialized", "Session not yet initialized", "store/Get: No
// session found for key %s", "session: unknown provider %q", "Invalid message to wait for
// ack", "Invalid message for acking", "ack/insert: duplicate packet ID for %s message",
// "ack/insert: duplicate packet ID for PUBLISH message, but DUP flag is not set".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "qellib/net/broker/message.h"

namespace vdr::broker::sessions {

using message::MessageType;

// Called with the stored message and its acknowledgement when an exchange completes.
using OnComplete = std::function<void(message::Message& msg, message::Message* ack)>;

struct Ackmsg {
  MessageType Mtype = MessageType::RESERVED;
  MessageType State = MessageType::RESERVED;  // RESERVED: no acknowledgement yet
  uint16_t Pktid = 0;
  std::vector<uint8_t> Msgbuf;
  std::vector<uint8_t> Ackbuf;
  OnComplete Complete;
};

constexpr size_t kMaxQueuedBytes = 1 << 20;
// What an entry of a queue costs beside its message: its slot (the ring is at most twice
// its entries) and its index entry.
constexpr size_t kAckEntryBytes = 2 * sizeof(Ackmsg) + 64;

class Ackqueue {
 public:
  explicit Ackqueue(int size = 16);

  Status Wait(message::Message& msg, OnComplete cb = nullptr);
  // Enters an already framed message (type, identifier, DUP flag and its bytes).
  Status WaitFramed(MessageType type, uint16_t id, bool dup, std::vector<uint8_t> bytes, OnComplete cb = nullptr);
  Status Ack(message::Message& ack);
  // The completed entries, in queue order, removed from the queue.
  std::vector<Ackmsg> Acked();

  bool Contains(uint16_t id) const;
  size_t Len() const;
  size_t Capacity() const;
  size_t StoredBytes() const;
  void SetMaxBytes(size_t bytes);
  // Where the bytes of its entries are charged (kAckEntryBytes each beside the message);
  // called under the queue's lock.
  void SetCharge(std::function<void(int64_t)> charge);
  // Drops every entry.
  void Clear();

 private:
  Status Insert(MessageType type, uint16_t id, bool dup, std::vector<uint8_t> bytes, OnComplete cb);
  void Grow();

  mutable std::mutex mu_;
  size_t initial_;
  struct Entries {
    std::vector<Ackmsg> ring;
    size_t head = 0, tail = 0;
    std::unordered_map<uint16_t, size_t> index;
  };
  std::unique_ptr<Entries> e_;  // none until the first entry
  size_t count_ = 0, bytes_ = 0;
  size_t max_bytes_ = kMaxQueuedBytes;
  std::function<void(int64_t)> charge_;
  std::unique_ptr<Ackmsg> ping_;  // rare: held apart, not in every queue's size
};

// Why a filter of a SUBSCRIBE was refused, each kind counted per episode in its session.
enum class Refusal { kLevels, kBudget };
// What a filter is charged against its budgets: what it really holds, measured: its text
// twice (the session's copy and the tree's levels), kFilterBytes for the session's entry
// and the tree's leaf, and topics::kNodeBytes per level for the tree's nodes.
constexpr size_t kFilterBytes = 160;
size_t FilterCharge(const std::string& filter);

// Where a session's charge is counted beyond the session (the account of its host): every
// change of the charge is handed on, and the whole of it given back when the session goes.
// A session is charged kSessionBytes, its CONNECT's copy with the will, its filters
// (FilterCharge) and its acknowledgement queues' entries.
constexpr size_t kSessionBytes = 2048;
class ChargeAccount {
 public:
  virtual ~ChargeAccount() = default;
  virtual void Charge(int64_t delta) = 0;
};

class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // Moves the session's charge to `account` (a session resumed from another address).
  void ChargeTo(std::shared_ptr<ChargeAccount> account);
  // What the session holds now, charged to its account.
  int64_t Charged();

  // The address the session was last connected from (AddressGroup).
  void SetOwner(const std::string& owner);
  std::string Owner();
  // A connection uses the session / has stopped using it. A session no connection uses
  // is offline; Offline() orders them, longest offline first (0 while online).
  void Attach();
  void Detach();
  uint64_t Offline();
  Status Init(message::ConnectMessage& msg);
  Status Update(message::ConnectMessage& msg);
  Status AddTopic(const std::string& filter, uint8_t qos);
  // The filters held and their charge (FilterCharge).
  struct TopicUse {
    size_t filters = 0;
    size_t bytes = 0;
  };
  TopicUse TopicsHeld();
  // Whether the filter is present, or one more fits in `max`.
  bool RoomForTopic(const std::string& filter, TopicUse max);
  Status RemoveTopic(const std::string& filter);
  Status Topics(std::vector<std::string>& filters, std::vector<uint8_t>& qos);

  std::string ID();
  bool CleanSession();
  uint16_t KeepAlive();
  // The will message, when the stored CONNECT still asks for one (a copy).
  std::optional<message::PublishMessage> Will();
  // DISCONNECT: no will is sent.
  void ClearWill();

  // Counts one refusal of the kind: the count in the current episode, 1 when it starts one.
  uint64_t Refused(Refusal kind);
  // Ends the kind's episode: the refusals it counted (0 when none was open).
  uint64_t EndRefusals(Refusal kind);

  // An identifier for a message to this client, free in Pub1ack and Pub2out (never 0);
  // 0 when all are taken. Call under DeliveryLock.
  uint16_t FreeId();
  std::mutex& DeliveryLock() { return delivery_mu_; }

  Ackqueue Pub1ack, Pub2in, Pub2out, Suback, Unsuback, Pingack;

 private:
  Status Load(message::ConnectMessage& msg);
  std::mutex mu_;
  std::mutex delivery_mu_;
  bool initted_ = false;
  std::vector<uint8_t> cbuf_;
  message::ConnectMessage cmsg_;
  std::string will_topic_, will_payload_;
  std::map<std::string, uint8_t> topics_;
  size_t topic_bytes_ = 0;  // the charge of topics_
  std::string id_;
  std::string owner_;
  int64_t loaded_bytes_ = 0;  // the CONNECT's copy and the will, as charged
  void Charge(int64_t delta);
  std::mutex charge_mu_;  // a leaf: the account and the charge (queues charge under their locks)
  std::shared_ptr<ChargeAccount> account_;
  int64_t charged_ = 0;
  int users_ = 0;
  uint64_t offline_ = 0;  // from a process-wide sequence
  uint16_t next_id_ = 0;
  uint64_t refused_[2] = {0, 0};  // by Refusal
};

class SessionsProvider {
 public:
  virtual ~SessionsProvider() = default;
  virtual std::shared_ptr<Session> New(const std::string& id) = 0;
  virtual Result<std::shared_ptr<Session>> Get(const std::string& id) = 0;
  // Removes the session stored under id; with `only`, just when it is that session (a
  // session shared by two connections stays for the one left).
  virtual void Del(const std::string& id, const Session* only = nullptr) = 0;
  virtual void Close() = 0;
  virtual size_t Count() = 0;
  // The sessions kept for clients without clean session.
  virtual size_t Persistent() = 0;
  // How many of them each owner (the address last connected from) holds.
  virtual std::map<std::string, size_t> PersistentByOwner() = 0;
  // Drops the kept session offline longest (of `owner`, or of anyone when empty); false
  // when each of them has a connection.
  virtual bool DropOfflineLongest(const std::string& owner) = 0;
};

// The registered store of that name ("mem"), shared by every server naming it.
Result<std::shared_ptr<SessionsProvider>> NewManager(const std::string& name);

}  // namespace vdr::broker::sessions
