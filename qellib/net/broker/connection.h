// One registered broker connection: three tasks (receiver, processor, sender) joined by two
// ring buffers, the processing of every packet type, the fan-out of a publication and the
// stop with the will. Internal to the broker; the server of server.h makes them.
//
// The tasks are coroutines on the connection's strand of the broker's event loop
// (loops.h): a connection costs its socket, its buffers (made at their first byte) and a
// few small objects, never a thread. Bytes put into `out` are written by the putting
// thread when nobody is writing that socket (a processor after the packets at hand), so a
// delivery wakes no other loop; the sender writes what the socket did not take at once.
//
// Bounds: a packet over 262,144 bytes ends its connection; at most `max_connections`
// connections are open at once, from accept until their stop. A connection is charged to
// its host's account (hostbytes.h) for itself (kConnBytes), its rings as far as their pages
// are resident, its queue and its session; a packet whose bytes the account refuses ends
// the connection.
//
// A publisher never blocks on a subscriber: what does not fit in a client's `out` waits
// behind it in the client's outbound queue, in order. A subscriber past half its bounds
// that is still taking bytes (its socket took some, or it acknowledged some, within the
// last second) paces the clients publishing to it: each one's processor stops taking its
// packets, and so reading its socket, for up to 50 ms at a time until the subscriber is back
// at a quarter, and for at most 100 ms in any second in all. The service's own
// publications, and a client publishing to itself, are never paced; a subscriber that took
// nothing for a second, or whose in-flight window (`max_inflight` QoS 1 and 2 deliveries
// awaiting acknowledgement) stayed full without an acknowledgement for a second, is stuck
// and paces nobody. Deliveries past the window wait in the client's own queue. A client
// holds at most `max_queued_messages` messages and `max_queued_bytes` bytes for delivery
// (its queue plus its deliveries awaiting acknowledgement); past either bound a delivery is
// dropped, and so is one past the account of its host (hostbytes.h, which logs its own
// episodes). The first drop of an episode is logged at Warn, "MQTT服务 客户端%s 待发消息已满
// (%d条/%d字节) 丢弃新消息", and its end (back at half the bounds, or the client gone)
// "MQTT服务 客户端%s 待发消息恢复 共丢弃%d条消息". A client that stays over the bound for
// 1.5 keep-alives is ended: "MQTT服务 客户端%s 待发消息超限%d秒 关闭连接". Its own replies
// (acknowledgements, SUBACK, PINGRESP) are never dropped: past the bounds its processor
// waits for the queue to drain before it takes the next packet that has a reply, and a
// client that reads nothing for 1.5 keep-alives is ended, "MQTT服务 客户端%s 不读取回复%d秒
// 关闭连接". A QoS 2 publication from the client past
// 1 MiB awaiting PUBREL, or a delivery without a free identifier, ends the connection with
// "MQTT服务 客户端%s 关闭连接: %s" (the cause).
//
// The retained copies a SUBSCRIBE matches (up to the whole store) follow its SUBACK in
// order as the client takes them: the processor hands the next one to the outbound queue
// whenever that queue is empty and the client's bounds have room, between the packets it
// processes, so it never waits on room only it could make and none of them is dropped.
//
// A client's rings give their storage back to the system once they are empty, checked
// every 2 s while they hold some, and at once while the hosts hold more than three quarters
// of their total or a host's account refuses a packet's bytes: a client that carried
// traffic and went quiet costs what one that never did. A second after a client leaves or gives storage back (at most once
// a second), the allocator hands its free memory past 8 MiB back to the system, so the
// resident memory falls after a load.
//
// A task that cannot be started refuses its connection with the Error line "MQTT服务
// 无法创建任务 关闭连接 %s: %s" (remote address, cause); the service goes on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/generic/stream_protocol.hpp>

#include "qellib/platform/socket.h"
#include "qellib/net/broker/admission.h"
#include "qellib/net/broker/auth.h"
#include "qellib/net/broker/budgets.h"
#include "qellib/net/broker/buffer.h"
#include "qellib/net/broker/server.h"
#include "qellib/net/broker/sessions.h"
#include "qellib/net/broker/topics.h"
#include "qellib/net/broker/wakeup.h"

namespace vdr::broker::service {

class Conn;

constexpr int kDefaultMaxConnections = 10000;
constexpr int kDefaultMaxConnecting = 1024;
constexpr int kDefaultMaxQueuedMessages = 1000;
constexpr int64_t kDefaultMaxQueuedBytes = 8 << 20;
constexpr int kDefaultMaxInflightMessages = 20;
// What a connection costs beside its rings and session: its object, tasks and socket.
constexpr int64_t kConnBytes = 8 << 10;
// What a frame waiting in a client's queue costs beside its bytes: its list node and the
// allocation of its bytes.
constexpr int64_t kFrameBytes = 64;

// Starts a task: by default `task` runs at once and spawns its coroutine on the loop. Throws
// when the task cannot be started.
using TaskStarter = std::function<void(std::function<void()>)>;
void StartTask(std::function<void()> task);
// Test-only: the starter every later StartTask uses (nullptr: the task runs at once again).
void SetTaskStarterForTest(TaskStarter starter);

// What the server and its connections share.
struct Core {
  // Settings after the defaults.
  int keepalive = 300, connect_timeout = 2, ack_timeout = 20, timeout_retries = 3;
  int max_connections = kDefaultMaxConnections;
  int max_connecting = kDefaultMaxConnecting;
  int max_queued_messages = kDefaultMaxQueuedMessages;
  // QoS 1 and 2 deliveries awaiting acknowledgement per client; past it they wait in the
  // client's outbound queue.
  int max_inflight = kDefaultMaxInflightMessages;
  int64_t max_queued_bytes = kDefaultMaxQueuedBytes;
  int64_t buffer_size = kDefaultBufferSize;  // each connection's `in` and `out`
  // How long a client's own reply waits for its outbound queue to drain (unset: 1.5
  // keep-alives).
  std::optional<std::chrono::milliseconds> reply_wait;
  std::string authenticator = "mockSuccess", sessions_provider = "mem", topics_provider = "mem";
  Budgets budgets;  // its limits are settings too

  // Set once by CheckConfiguration (under mu as well, for Close); a thread that called
  // CheckConfiguration reads them without the lock.
  std::once_flag config_once;
  std::optional<Error> config_error;
  std::shared_ptr<auth::Authenticator> auth;
  std::shared_ptr<sessions::SessionsProvider> sessions;
  std::shared_ptr<topics::TopicsProvider> topics;

  std::atomic<int> running{0};
  std::atomic<bool> quit{false};
  mutable std::mutex mu;  // the listener and the registry
  std::shared_ptr<platform::Listener> listener;
  std::map<uint64_t, std::shared_ptr<Conn>> svcs;
  std::condition_variable registered_cv;  // with mu: a connection's registration has been decided
  // The places of accepted sockets (made again by the server's settings).
  std::shared_ptr<Admission> admission = std::make_shared<Admission>(AdmissionLimits{});

  Status CheckConfiguration();
  // The fan-out of a publication to every matching subscriber.
  // `owner`: the host that published it, whose retained message it may become ("" the service).
  Status FanOut(const message::PublishMessage& msg, const std::string& owner = "");
  // The session of a CONNECT that passed its login (connection number `id`): a stored one
  // resumed (present) without clean session, else a new one.
  struct FoundSession {
    std::shared_ptr<sessions::Session> session;
    bool present = false;
  };
  // A new persistent session past the budget fails with code full (CONNACK 3).
  Result<FoundSession> GetSession(message::ConnectMessage& req, uint64_t id, const std::string& remote = "");
  // The host furthest above its fair share gives `bytes` back (HostBytes's reclaimer): its
  // stuck subscribers go first, then its longest-idle connections, then its kept sessions
  // offline longest; what connections giving way still hold counts as given. Logged at
  // most once a second per host: "MQTT服务 地址%s超过公平份额 让出资源 关闭%d个连接
  // 删除%d个离线会话".
  void Reclaim(const std::string& host, int64_t bytes);
  // The empty rings of the host's connections give their storage back (at most once per
  // 50 ms per host): asked when the host's account refuses bytes a packet has reached.
  void ShrinkRingsOf(const std::string& host);
  // The same for every connection: the hosts hold more than three quarters of their total.
  void ShrinkRings();
  std::map<std::string, std::chrono::steady_clock::time_point> shrunk_at;  // under mu
  // The same for one connection at the connection cap (Admission's give-way).
  void GiveWayConnection(const std::string& host);
  std::vector<std::shared_ptr<Conn>> GiveWayOrder(const std::string& host);
  void GaveWay(const std::string& host, uint64_t closed, uint64_t dropped);
  std::atomic<int64_t> giving_back{0};
  struct GiveWayEpisode {
    uint64_t closed = 0, dropped = 0;
    std::chrono::steady_clock::time_point logged{};
  };
  std::map<std::string, GiveWayEpisode> give_way;  // under mu
  // An accepted socket: refused past the admission's bounds, else set up by a task of its
  // own on the event loop.
  void Admit(const std::shared_ptr<Core>& self, std::shared_ptr<platform::Socket> sock);
};

// A connection's socket, on its strand (TCP, or any stream socket a test hands over).
using Stream = net::basic_stream_socket<net::generic::stream_protocol, Executor>;
// Takes over an open stream descriptor.
std::shared_ptr<Stream> AdoptStream(const Executor& ex, int fd);

// One line of the broker's connection trace to standard output, written and flushed at once.
void PrintLine(const std::string& line);

// The set-up of one accepted socket up to CONNACK and its registration; `ticket` is its
// place (none for a connection made in the process).
Task<> HandleConnection(std::shared_ptr<Core> core, std::shared_ptr<Stream> sock, std::string remote,
                        std::shared_ptr<Ticket> ticket);

// Makes the sends the running processor has deferred (on its loop thread).
void FlushDeferredSends();

class Conn : public topics::Subscriber, public std::enable_shared_from_this<Conn> {
 public:
  Conn(std::shared_ptr<Core> core, uint64_t id, int keepalive, std::shared_ptr<Stream> sock, std::string remote,
       std::shared_ptr<sessions::Session> sess, clock::TimePoint contime, std::shared_ptr<Ticket> ticket);
  ~Conn() override;

  // Makes the buffers and puts the session's subscriptions back, before the CONNACK goes
  // out: what is delivered from then on waits in `out` for the sender.
  Status Prepare();
  // Starts the three tasks; a task that cannot be started fails it (the others end, and the
  // processor, when it started, stops the connection).
  Status Start();
  // Stops the connection and waits until its stop has run (off the event loop).
  void Stop();
  // Ends the connection without waiting: the processor stops it, or, when it never started,
  // this does. For the set-up on the loop.
  void Abandon();
  Status OnPublish(const message::PublishMessage& msg, uint8_t qos, bool retain) override;

  // For the reclaimer: a subscriber that has taken nothing for a second while it has
  // something to take; what the connection and its session hold; when its last whole packet
  // came; and the end of a connection whose host gives room back.
  bool Stuck() const;
  int64_t Holding();
  int64_t LastPacketNanos() const { return last_packet_ns_.load(); }
  // Gives back the storage of its empty rings soon, on its strand.
  void ShrinkSoon();
  // Ends the connection for its host's room (once; false when already ending).
  bool GiveWay();
  bool GivingWay() const { return giving_way_.load(); }

  uint64_t Id() const { return id_; }
  std::string Cid() const;  // "%d/%s"
  std::string ClientId() const { return client_id_; }
  const std::string& Remote() const { return remote_; }
  clock::TimePoint ConTime() const { return contime_; }
  bool Closed() const { return closed_.load(); }
  // Called under Core::mu once the server has decided the registration, so that a stop
  // never runs its removal before the registration it removes.
  void MarkRegistrationDecided() { registration_decided_ = true; }

  // The processor task: packets from `in` until it ends, then the stop. The fuzz target runs
  // it on a loop of its own, without the other two, once `in` holds the client's bytes and
  // is closed.
  Task<> Processor();
  Buffer& In() { return *in_; }
  Buffer& Out() { return *out_; }

 private:
  Task<> TaskBody(int which);
  Task<> Receiver();
  Task<> Sender();
  // n bytes at the front of `in`, waiting for them.
  Task<Result<std::span<uint8_t>>> ReadIn(int64_t n);
  // After a packet whose deliveries found subscribers congested: waits until none of them
  // is, for up to one pacing step.
  Task<> Pace(std::vector<std::shared_ptr<Conn>> congested);
  // Under wmu_: past the 1/parts of its bounds and still taking bytes (past half: its
  // publishers are paced; back at a quarter: they go on).
  bool Congested(size_t parts = 2) const;
  // Its window full, with no acknowledgement for a second: stuck, though it may take bytes.
  bool WindowStuck() const;
  // Whether this subscriber paces its publishers now (from a publisher's processor); when
  // it does, `wake` is called once it no longer does.
  bool PaceWith(const std::shared_ptr<Wakeup>& wake);
  // What this publisher may still be held back in the current second (nanoseconds; on the
  // strand).
  int64_t PaceLeft();
  // Under wmu_: wakes the publishers paced by this subscriber once it is no longer congested.
  void Relieve();
  // The subscriber took bytes or acknowledgements: it is not stuck.
  void Progressed();
  // Deliveries of this client were acknowledged: progress, and its publishers may go on.
  void Acknowledged();
  // A QoS 1 or 2 delivery past the in-flight window (or behind others held back) waits
  // framed without identifier: the result, or nullopt when it may go now.
  std::optional<Status> HoldBack(const message::PublishMessage& msg, uint8_t qos, bool retain, int n);
  // Sends what was held back while the window has room (after an acknowledgement).
  void ReleaseHeldBack();
  // Enters a QoS 1 or 2 delivery in its acknowledgement queue and puts it.
  Status SendAcked(const message::PublishMessage& msg, uint8_t qos, bool retain, int n);
  // Hands the next retained copies to the outbound queue while it has room (on the strand).
  void SendRetained();
  // Whether the next retained copy may go now: nothing waits in the outbound queue and the
  // bounds have room for it.
  bool RetainedRoom();
  // Whether room for this packet's reply came in time: the outbound queue drained enough,
  // or, when `out` closed or the wait ran out (the client then ended), false.
  Task<bool> WaitForReplyRoom(int64_t n);
  // The keep-alive: 1.5 keep-alives without a whole packet end the connection, silently.
  // While a ring holds storage the timer also comes every 2 s to give back what is empty.
  void WatchKeepAlive();
  // Gives back the storage of the empty rings (on the strand).
  void ShrinkIdle();
  // From any thread: `out` has storage again, so the timer comes to give it back.
  void ArmShrink();
  // Closes the socket and both rings; the tasks then end.
  void Shutdown();
  // The stop proper, once: the subscriptions, the will, the session, the place, the registry.
  void Release();
  Status Process(message::Message& msg);
  Status ProcessSubscribe(message::SubscribeMessage& msg);
  void ProcessAcked(sessions::Ackqueue& q);
  // An acknowledgement completes its queue's head, then whatever became ready behind it.
  Status AckAndProcess(sessions::Ackqueue& q, message::Message& ack);
  // A reply of this connection's own processor, never dropped.
  Status WriteMessage(message::Message& msg);
  // Writes an acknowledgement packet (PUBACK, PUBREC, PUBREL, PUBCOMP, UNSUBACK) for `id`.
  Status WriteAck(message::MessageType type, uint16_t id);

  // The one way into `out`: an n-byte packet that `encode` writes, straight into the ring
  // when nothing waits before it, else behind what waits in the outbound queue. A delivery
  // past the bounds is dropped (code full); `enter`, when given, runs once the delivery is
  // admitted, before it is encoded; `acked` deliveries are counted in their ack queue.
  enum class Origin { kReply, kDelivery };
  using Encoder = std::function<Status(std::span<uint8_t>)>;
  Status Put(int n, Origin origin, const Encoder& encode, const std::function<Status()>& enter = nullptr,
             bool acked = false);
  Status Enqueue(int n, Origin origin, const Encoder& encode, const std::function<Status()>& enter, bool acked);
  // One step of writing `out` to the socket, by whoever holds `sending_`: up to 8,192 bytes
  // written (or the outbound queue moved up), nothing to write, a full socket, or the end.
  enum class SendStep { kWrote, kEmpty, kFull, kEnded };
  SendStep WriteOut();
  // After a put: writes `out` on the putting thread when nobody else is writing it, at once
  // or, from a processor, once it has handled the packets at hand.
  void AfterPut();
  void SendNow();
  friend void FlushDeferredSends();
  // Encodes into the room WriteWait gave, through the scratch buffer when it wraps.
  Status Place(const Buffer::Room& room, int n, const Encoder& encode);
  // Under wmu_: whether a delivery of n bytes fits the bounds; past them it is counted,
  // logged once per episode, and a client over them for 1.5 keep-alives is ended.
  Status AdmitDelivery(int n);
  // Under wmu_: whether a reply of n bytes fits the outbound queue's bounds.
  bool ReplyFits(int64_t n) const;
  void EndDropEpisode();
  // Moves what waits in the outbound queue into `out` as room allows (under `sending_`).
  void Refill();
  std::chrono::milliseconds Window() const;
  // Stops the client as if its socket had failed (the processor then runs Stop).
  void Fail();
  // Fail, for a bound the client crossed, logged once: "MQTT服务 客户端%s 关闭连接: %s".
  void EndWith(const Status& why);
  void TaskDone(int which);
  // The rings' resident bytes charged to the account: `in`'s growth is taken (false:
  // refused, the connection must end), `out`'s counted (under wmu_).
  bool ChargeIn(bool last_try = true);
  void ChargeOut();
  void MarkPacket();

  std::shared_ptr<Core> core_;
  uint64_t id_;
  int keepalive_;
  Executor strand_;
  std::shared_ptr<Stream> sock_;
  const int fd_;  // for a shutdown from any thread: closed only with sock_
  std::shared_ptr<sessions::Session> sess_;
  clock::TimePoint contime_;
  std::string client_id_;
  std::string remote_;
  std::unique_ptr<Buffer> in_, out_;
  std::mutex wmu_;
  std::vector<uint8_t> scratch_;
  std::atomic<bool> closed_{false};

  // The outbound queue, under wmu_: frames in order behind `out`.
  struct Waiting {
    std::vector<uint8_t> bytes;
    bool acked = false;  // also held by Pub1ack or Pub2out, counted there
  };
  std::list<Waiting> waiting_;  // no storage while empty, as it nearly always is
  // QoS 1 and 2 deliveries past the in-flight window, framed with identifier 0 (under wmu_;
  // counted with the plain frames and in the account).
  struct HeldBack {
    std::vector<uint8_t> bytes;
    uint8_t qos = 1;
  };
  std::list<HeldBack> held_back_;
  size_t waiting_bytes_ = 0;
  size_t plain_count_ = 0, plain_bytes_ = 0;  // the frames not counted in an ack queue
  std::atomic<bool> has_waiting_{false};
  // Held by whoever reads `out` and writes the socket: the sender, or a thread that has just
  // put bytes there.
  std::atomic<bool> sending_{false};
  std::atomic<bool> send_deferred_{false};  // on a processor's list of sends to make
  uint64_t dropped_ = 0;                // deliveries dropped in the current episode
  std::optional<std::chrono::steady_clock::time_point> over_since_;  // refused since, none admitted
  std::atomic<bool> ended_{false};      // ended for a bound: logged once
  std::vector<std::weak_ptr<Wakeup>> paced_;  // publishers' processors paced by this client
  int64_t pace_second_ = 0, paced_ns_ = 0;    // on the strand: its waits this second as a publisher
  std::atomic<int64_t> last_progress_;        // steady-clock nanoseconds: bytes or acks taken
  std::atomic<int64_t> last_ack_{0};          // steady-clock nanoseconds: the last acknowledgement
  std::atomic<int64_t> held_since_{0};        // the first delivery held back of those now held
  std::atomic<bool> has_held_back_{false};

  // The retained copies still to send, from retained_next_ on, with their QoS (on the strand).
  std::vector<std::pair<topics::RetainedMsg, uint8_t>> retained_;
  size_t retained_next_ = 0;
  std::atomic<bool> retained_pending_{false};  // the sender wakes the processor as room comes

  // One per task: the processor waits for bytes in `in`, a drained outbound queue or the
  // other two tasks' end; the receiver for room in `in`; the sender for bytes in `out`.
  std::shared_ptr<Wakeup> processor_wake_, receiver_wake_, sender_wake_;
  Timer keepalive_timer_;
  std::chrono::steady_clock::time_point last_packet_;  // the keep-alive's mark (on the strand)
  bool room_waiting_ = false;                         // the receiver waits for room in `in`
  bool shrink_armed_ = false;                         // the timer comes for ShrinkIdle

  std::mutex tasks_mu_;
  std::condition_variable released_cv_;
  bool done_[3] = {true, true, true};  // receiver, sender, processor; false while one runs
  bool releasing_ = false, released_ = false;
  bool registration_decided_ = false;  // guarded by Core::mu
  std::shared_ptr<Ticket> ticket_;
  // The account of the client's host: the connection itself (kConnBytes), its rings as far
  // as resident (in_charged_ by the receiver, out_charged_ under wmu_) and its outbound queue.
  std::shared_ptr<HostBytes::Account> account_;
  std::atomic<int64_t> in_charged_{0}, out_charged_{0};
  std::atomic<int64_t> last_packet_ns_{0};  // last_packet_, for other threads
  std::atomic<bool> giving_way_{false};
  int64_t giving_back_ = 0;  // what it held when it began to give way
};

}  // namespace vdr::broker::service
