#include "qellib/net/broker/connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/nodestroy/nodestroy.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/platform/process.h"

namespace vdr::broker::service {

using namespace message;

void PrintLine(const std::string& line) { qellog::StdOut(line); }

namespace {
constexpr const char* kDisconnect = "Disconnect";

bool QueueFull(const Status& st) { return st.FailedWith(ErrorCode::kFull); }

// Follows the packets in a byte stream, so that only a whole packet renews the keep-alive.
class PacketCounter {
 public:
  // Whether a packet ended within these bytes.
  bool Feed(const uint8_t* p, size_t n) {
    bool ended = false;
    for (size_t k = 0; k < n;) {
      if (state_ == kBody) {
        size_t take = static_cast<size_t>(std::min<int64_t>(left_, static_cast<int64_t>(n - k)));
        k += take;
        left_ -= static_cast<int64_t>(take);
        if (left_ == 0) {
          state_ = kType;
          ended = true;
        }
        continue;
      }
      uint8_t b = p[k++];
      if (state_ == kType) {
        state_ = kLength;
        left_ = 0;
        shift_ = 0;
        continue;
      }
      if (state_ == kLength) {
        left_ |= static_cast<int64_t>(b & 0x7F) << shift_;
        shift_ += 7;
        if (b & 0x80) {
          if (shift_ >= 28) state_ = kLost;  // malformed: the processor ends the connection
          continue;
        }
        state_ = left_ == 0 ? kType : kBody;
        if (left_ == 0) ended = true;
        continue;
      }
      return ended;  // kLost
    }
    return ended;
  }

 private:
  enum State { kType, kLength, kBody, kLost };
  State state_ = kType;
  int64_t left_ = 0;
  int shift_ = 0;
};

std::mutex& StarterMu() {
  static NoDestroy<std::mutex> mu;
  return *mu;
}
TaskStarter& Starter() {
  static NoDestroy<TaskStarter> s;
  return *s;
}
}  // namespace

void StartTask(std::function<void()> task) {
  TaskStarter starter;
  {
    std::lock_guard lk(StarterMu());
    starter = Starter();
  }
  if (starter) return starter(std::move(task));
  task();
}

void SetTaskStarterForTest(TaskStarter starter) {
  std::lock_guard lk(StarterMu());
  Starter() = std::move(starter);
}

// ---- Core ----

Status Core::CheckConfiguration() {
  std::call_once(config_once, [this] {
    auto a = auth::NewManager(authenticator);
    if (!a.ok()) {
      config_error = a.error();
      return;
    }
    auto s = sessions::NewManager(sessions_provider);
    if (!s.ok()) {
      config_error = s.error();
      return;
    }
    auto t = topics::NewManager(topics_provider);
    if (!t.ok()) {
      config_error = t.error();
      return;
    }
    // Under mu: Close may read them from another thread while the first connection sets
    // them up.
    std::lock_guard lk(mu);
    auth = a.value();
    sessions = s.value();
    topics = t.value();
    budgets.Apply(*topics);
  });
  if (config_error) return *config_error;
  return Status::Ok();
}

Status Core::FanOut(const PublishMessage& msg, const std::string& owner) {
  if (msg.Retain()) budgets.Retain(*topics, msg, owner);
  std::vector<topics::SubscriberPtr> subs;  // one list per fan-out: fan-outs run at once
  std::vector<uint8_t> qoss;
  if (auto st = topics->Subscribers(msg.Topic(), 0, subs, qoss); !st.ok()) return st;
  // Each subscriber receives it at the lower of the two QoS, RETAIN clear.
  for (size_t k = 0; k < subs.size(); ++k) (void)subs[k]->OnPublish(msg, std::min(msg.QoS(), qoss[k]), false);
  return Status::Ok();
}

// ---- Conn ----

Conn::Conn(std::shared_ptr<Core> core, uint64_t id, int keepalive, std::shared_ptr<Stream> sock, std::string remote,
           std::shared_ptr<sessions::Session> sess, clock::TimePoint contime, std::shared_ptr<Ticket> ticket)
    : core_(std::move(core)),
      id_(id),
      keepalive_(keepalive),
      strand_(sock->get_executor()),
      sock_(std::move(sock)),
      fd_(sock_->native_handle()),
      sess_(std::move(sess)),
      contime_(contime),
      client_id_(sess_->ID()),
      remote_(std::move(remote)),
      processor_wake_(std::make_shared<Wakeup>(strand_)),
      receiver_wake_(std::make_shared<Wakeup>(strand_)),
      sender_wake_(std::make_shared<Wakeup>(strand_)),
      keepalive_timer_(strand_),
      ticket_(std::move(ticket)),
      account_(core_->budgets.Bytes()->For(AddressGroup(remote_))) {
  Progressed();
  MarkPacket();
  account_->Charge(kConnBytes);
}

Conn::~Conn() {
  account_->Give(kConnBytes + in_charged_.load() + out_charged_.load());
  if (giving_way_.load()) core_->giving_back.fetch_sub(giving_back_);
}

void Conn::MarkPacket() {
  last_packet_ = std::chrono::steady_clock::now();
  last_packet_ns_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(last_packet_.time_since_epoch()).count());
}

bool Conn::ChargeIn(bool last_try) {
  const int64_t grew = in_->Resident() - in_charged_.load();
  if (grew <= 0) return true;
  if (!(last_try ? account_->Take(grew, Holding::kBuffers) : account_->TryTake(grew))) return false;
  in_charged_.fetch_add(grew);
  return true;
}

void Conn::ChargeOut() {
  const int64_t now = out_->Resident();
  account_->Charge(now - out_charged_.exchange(now));
}

std::shared_ptr<Stream> AdoptStream(const Executor& ex, int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  const int proto = ss.ss_family == AF_UNIX ? 0 : IPPROTO_TCP;
  try {
    auto s = std::make_shared<Stream>(ex, net::generic::stream_protocol(ss.ss_family, proto), fd);
    s->non_blocking(true);
    return s;
  } catch (...) {
    ::close(fd);  // nobody owns it yet
    throw;
  }
}

std::string Conn::Cid() const { return ConnName{id_, client_id_}.Text(); }

Status Conn::Prepare() {
  auto in = Buffer::New(core_->buffer_size);
  if (!in.ok()) return in.error();
  auto out = Buffer::New(core_->buffer_size);
  if (!out.ok()) return out.error();
  in_ = std::move(in).value();
  out_ = std::move(out).value();
  in_->SetWakers([w = processor_wake_] { w->Notify(); }, [w = receiver_wake_] { w->Notify(); });
  // Who puts bytes into `out` writes them too when it can (SendNow), and wakes the sender
  // only for what is left: no wake-up of another loop per delivery.
  out_->SetWakers(nullptr, nullptr);
  // Deliveries awaiting acknowledgement count against the outbound bound, checked first.
  sess_->Pub1ack.SetMaxBytes(static_cast<size_t>(core_->max_queued_bytes));
  sess_->Pub2out.SetMaxBytes(static_cast<size_t>(core_->max_queued_bytes));

  // A resumed session's subscriptions come back (a filter refused now is left out).
  std::vector<std::string> filters;
  std::vector<uint8_t> qos;
  if (sess_->Topics(filters, qos).ok()) {
    auto self = shared_from_this();
    for (size_t k = 0; k < filters.size(); ++k) (void)core_->topics->Subscribe(filters[k], qos[k], self);
  }
  return Status::Ok();
}

Status Conn::Start() {
  auto self = shared_from_this();
  // The processor first: it is the one that stops the connection when the others end.
  for (int k : {2, 0, 1}) {
    {
      std::lock_guard lk(tasks_mu_);
      done_[k] = false;
    }
    try {
      // The completion holds `self`: the connection lives while one of its tasks runs.
      StartTask([self, k] { net::co_spawn(self->strand_, self->TaskBody(k), [self](std::exception_ptr) {}); });
    } catch (const std::exception& e) {
      qellog::Errorf("MQTT服务 无法创建任务 关闭连接 %s: %s", remote_, e.what());
      {
        std::lock_guard lk(tasks_mu_);
        done_[k] = true;
      }
      Abandon();
      return Error(e.what());
    }
  }
  return Status::Ok();
}

Task<> Conn::TaskBody(int which) {
  switch (which) {
    case 0:
      return Receiver();
    case 1:
      return Sender();
    default:
      return Processor();
  }
}

void Conn::TaskDone(int which) {
  {
    std::lock_guard lk(tasks_mu_);
    done_[which] = true;
  }
  processor_wake_->Notify();
}

namespace {
// How often a client's rings are looked at for storage to give back while they hold some.
constexpr auto kShrinkEvery = std::chrono::seconds(2);
// Free memory the allocator may hold before it is handed back to the system.
constexpr size_t kTrimAfter = 8 << 20;

// A second after memory was freed (a client gone, a queue drained, a ring given back), and
// at most once a second, the allocator's free memory past kTrimAfter goes back to the
// system: the last freeing of a load is always followed by a look.
void TrimSoon() {
  static std::atomic<bool> armed{false}, again{false};
  // A client gone while a trim is on its way has it look once more a second later: what
  // it held may be freed only after that trim.
  again.store(true);
  if (armed.exchange(true)) return;
  static NoDestroy<Executor> strand(NewStrand());
  net::post(*strand, [] {
    static NoDestroy<Timer> timer(*strand);
    again.store(false);
    timer->expires_after(std::chrono::seconds(1));
    timer->async_wait([](const boost::system::error_code&) {
      if (platform::FreeHeapBytes() > kTrimAfter) platform::TrimMalloc();
      armed.store(false);
      if (again.exchange(false)) TrimSoon();
    });
  });
}
}  // namespace

void Conn::WatchKeepAlive() {
  const auto now = std::chrono::steady_clock::now();
  auto at = room_waiting_ ? now + Window() : last_packet_ + Window();
  shrink_armed_ = in_->HasStorage() || out_->HasStorage();
  if (shrink_armed_) at = std::min(at, now + kShrinkEvery);
  keepalive_timer_.expires_at(at);
  keepalive_timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    auto self = weak.lock();
    if (ec || !self || self->closed_.load()) return;
    if (self->shrink_armed_) self->ShrinkIdle();
    if (!self->room_waiting_ && std::chrono::steady_clock::now() >= self->last_packet_ + self->Window()) {
      self->Fail();
      return;
    }
    self->WatchKeepAlive();
  });
}

void Conn::ShrinkIdle() {
  bool gave = in_->Shrink();  // on the strand, as its producer and consumer are
  if (gave) account_->Give(in_charged_.exchange(0));
  {
    std::lock_guard lk(wmu_);
    // Producers are held off by wmu_, the consumer by `sending_`.
    if (waiting_.empty() && !sending_.exchange(true)) {
      if (out_->Shrink()) {
        gave = true;
        ChargeOut();
      }
      std::vector<uint8_t>().swap(scratch_);
      sending_.store(false);
    }
  }
  if (gave) TrimSoon();  // what the client's traffic left on the heap
}

void Conn::ArmShrink() {
  net::post(strand_, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (self && !self->closed_.load() && !self->shrink_armed_) self->WatchKeepAlive();
  });
}

namespace {
bool WouldBlock(const boost::system::error_code& ec) {
  return ec == net::error::would_block || ec == net::error::try_again;
}
// Reads and writes (of at most 8,192 bytes each) a task makes in one turn before it lets
// the other connections of its loop run.
constexpr int kStepsPerTurn = 8;
// How often a read past its host's account asks again, 10 ms apart, before its connection ends.
constexpr int kRingRetries = 5;
}  // namespace

Task<> Conn::Receiver() {
  try {
    // Each whole packet keeps the connection; 1.5 keep-alives without one end it, a packet
    // trickled in a byte at a time as silence does.
    PacketCounter packets;
    MarkPacket();
    WatchKeepAlive();
    for (bool open = true; open;) {
      // Readiness first: an idle client holds no buffer while it is silent.
      boost::system::error_code ec;
      co_await sock_->async_wait(net::socket_base::wait_read, net::redirect_error(kAwait, ec));
      if (ec) break;
      // Then what has come, step by step, until the socket has no more.
      for (int steps = 1;; ++steps) {
        auto room = in_->TryReadRoom();
        if (!room.ok()) {
          open = false;
          break;
        }
        if (!room.value()) {
          // Time spent waiting for room in `in` (this client's packets not yet processed,
          // say while it reads none of its replies) is not the client's silence: its window
          // starts again once the broker reads again, as its TCP needs a moment to resume.
          room_waiting_ = true;
          co_await receiver_wake_->Until([this] {
            auto r = in_->TryReadRoom();
            return !r.ok() || r.value().has_value();
          });
          room_waiting_ = false;
          MarkPacket();
          continue;
        }
        auto dst = *room.value();
        const size_t n = sock_->read_some(net::buffer(dst.data(), dst.size()), ec);
        if (!shrink_armed_) WatchKeepAlive();  // `in` has storage now
        if (WouldBlock(ec)) break;
        if (ec || !in_->CommitRead(static_cast<int64_t>(n)).ok()) {  // the end of the stream too
          open = false;
          break;
        }
        // The pages a packet reaches are its host's. Past its account the host's rings
        // left empty give their storage back first (their 2 s check may not have come);
        // still past it a moment later, the connection ends.
        if (!ChargeIn(false)) {
          core_->ShrinkRingsOf(account_->Address());
          bool charged = false;
          Timer wait(strand_);
          for (int k = 0; k < kRingRetries && !charged; ++k) {
            wait.expires_after(std::chrono::milliseconds(10));
            co_await wait.async_wait(net::redirect_error(kAwait, ec));
            charged = ChargeIn(k + 1 == kRingRetries);
          }
          if (!charged) {
            Fail();
            open = false;
            break;
          }
        }
        if (packets.Feed(dst.data(), n)) MarkPacket();
        // A short read took all there was: the next bytes come with their own readiness.
        if (n < dst.size() && dst.size() == static_cast<size_t>(kIoChunk)) break;
        if (steps % kStepsPerTurn == 0) co_await net::post(strand_, kAwait);
      }
    }
  } catch (...) {
  }
  keepalive_timer_.cancel();
  in_->Close();
  TaskDone(0);
}

Conn::SendStep Conn::WriteOut() {
  auto pk = out_->TryReadPeek(kIoChunk);
  if (!pk.ok()) return SendStep::kEnded;
  if (!pk.value()) {
    if (!has_waiting_.load()) return SendStep::kEmpty;
    Refill();
    return SendStep::kWrote;
  }
  auto view = pk.value()->view;
  const ssize_t n = ::send(fd_, view.data(), view.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return SendStep::kFull;
    return errno == EINTR ? SendStep::kWrote : SendStep::kEnded;
  }
  if (!out_->ReadCommit(n).ok()) return SendStep::kEnded;
  if (n > 0) Progressed();
  Refill();
  if (retained_pending_.load()) processor_wake_->Notify();
  return SendStep::kWrote;
}

void Conn::SendNow() {
  // A congested client is the sender's: it waits for the socket to take more. It may have
  // gone to wait for bytes before this put's, deferred, and others' filled the ring: it is
  // told, wherever it waits.
  if (has_waiting_.load() || sending_.exchange(true)) {
    sender_wake_->Notify();
    return;
  }
  SendStep r = SendStep::kWrote;
  for (int steps = 0; r == SendStep::kWrote && steps < kStepsPerTurn; ++steps) r = WriteOut();
  sending_.store(false);
  // Whatever is left (the socket full, a failed write, bytes put while this wrote) is the
  // sender's; an empty ring needs nobody.
  if (r != SendStep::kEmpty || out_->Len() > 0 || has_waiting_.load()) sender_wake_->Notify();
}

Task<> Conn::Sender() {
  try {
    for (int steps = 1;; ++steps) {
      if (sending_.exchange(true)) {  // a producer's thread writes `out` just now
        co_await net::post(strand_, kAwait);
        continue;
      }
      const SendStep r = WriteOut();
      sending_.store(false);
      if (r == SendStep::kEnded) break;
      if (r == SendStep::kEmpty) {
        co_await sender_wake_->Until([this] { return out_->Len() > 0 || out_->Closed() || has_waiting_.load(); });
        continue;
      }
      if (r == SendStep::kFull) {
        boost::system::error_code ec;
        co_await sock_->async_wait(net::socket_base::wait_write, net::redirect_error(kAwait, ec));
        if (ec) break;
        continue;
      }
      if (steps % kStepsPerTurn == 0) co_await net::post(strand_, kAwait);
    }
  } catch (...) {
  }
  out_->Close();
  {
    std::lock_guard lk(wmu_);
    account_->Give(static_cast<int64_t>(waiting_bytes_ + waiting_.size() * kFrameBytes));
    waiting_.clear();
    for (auto& h : held_back_) account_->Give(static_cast<int64_t>(h.bytes.size() + kFrameBytes));
    held_back_.clear();
    has_held_back_.store(false);
    waiting_bytes_ = plain_count_ = plain_bytes_ = 0;
    has_waiting_.store(false);
    Relieve();  // closed: congested no more
  }
  TaskDone(1);  // wakes the processor, also from a wait for a drained queue
}

namespace {
// The clients a processor has put bytes for while it handles the packets at hand: written
// when it is about to wait, so that a burst of publications leaves in few writes and a
// lone one at once. Only a loop thread's processor defers, and never across a wait.
struct DeferredSends {
  bool active = false;
  std::vector<std::shared_ptr<Conn>> conns;
  const Conn* publisher = nullptr;  // whose packet is processed
  std::vector<std::shared_ptr<Conn>> congested;  // subscribers that pace it
};
thread_local DeferredSends t_deferred;
constexpr uint64_t kPacketsPerFlush = 32;
constexpr uint64_t kPacketsPerTurn = 128;

// How long a paced publisher's processor waits at a time, and how long a subscriber may
// take nothing before it is stuck and paces nobody.
constexpr auto kPaceStep = std::chrono::milliseconds(50);
constexpr auto kStuckAfter = std::chrono::seconds(1);
// The most one subscriber holds back its publishers in any second.
constexpr auto kPacePerSecond = std::chrono::milliseconds(100);
// A subscriber paces its publishers past half its bounds and lets them go on once it is
// back at a quarter, so that they resume for a batch, not for every message.
constexpr size_t kRelievedAt = 4;

int64_t SteadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Defers the sends of what `body` puts, and notes the subscribers that pace `publisher`.
template <typename Body>
auto Deferring(const Conn* publisher, Body body) {
  t_deferred.active = true;
  t_deferred.publisher = publisher;
  auto result = body();
  t_deferred.active = false;
  t_deferred.publisher = nullptr;
  return result;
}
}  // namespace

Task<Result<std::span<uint8_t>>> Conn::ReadIn(int64_t n) {
  for (;;) {
    if (retained_pending_.load()) SendRetained();
    auto v = in_->TryReadWait(n);
    if (!v.ok()) co_return Result<std::span<uint8_t>>(v.error());
    if (v.value()) co_return Result<std::span<uint8_t>>(*v.value());
    FlushDeferredSends();
    co_await processor_wake_->Until(
        [this, n] { return in_->Len() >= n || in_->Closed() || (retained_pending_.load() && RetainedRoom()); });
  }
}

bool Conn::RetainedRoom() {
  if (retained_next_ >= retained_.size()) return false;
  const auto& [r, qos] = retained_[retained_next_];
  const auto n = static_cast<size_t>(r->msg.FramedLen(qos));
  std::lock_guard lk(wmu_);
  if (out_->Closed()) return true;  // to be let go
  return waiting_.empty() && plain_count_ + sess_->Pub1ack.Len() + sess_->Pub2out.Len() + 1 <= static_cast<size_t>(core_->max_queued_messages) &&
         plain_bytes_ + sess_->Pub1ack.StoredBytes() + sess_->Pub2out.StoredBytes() + n <= static_cast<size_t>(core_->max_queued_bytes);
}

void Conn::SendRetained() {
  while (RetainedRoom()) {
    auto [r, qos] = std::move(retained_[retained_next_++]);
    if (auto st = OnPublish(r->msg, qos, true); !st.ok() && (closed_.load() || out_->Closed())) retained_next_ = retained_.size();
  }
  if (retained_next_ < retained_.size()) return;
  retained_pending_.store(false);
  std::vector<std::pair<topics::RetainedMsg, uint8_t>>().swap(retained_);
  retained_next_ = 0;
}

namespace {
// Whether a packet (by its first byte) has a reply of the broker's own.
bool HasReply(uint8_t first) {
  switch (static_cast<MessageType>(first >> 4)) {
    case MessageType::PUBLISH:
      return ((first >> 1) & 3) != 0;
    case MessageType::PUBREC:
    case MessageType::PUBREL:
    case MessageType::SUBSCRIBE:
    case MessageType::UNSUBSCRIBE:
    case MessageType::PINGREQ:
      return true;
    default:
      return false;
  }
}
}  // namespace

Task<> Conn::Processor() {
  try {
    for (uint64_t handled = 0;;) {
      // The fixed header: type byte and up to four length bytes.
      int cnt = 2;
      auto v = co_await ReadIn(cnt);
      if (!v.ok()) break;
      bool bad = false;
      while (v.value()[static_cast<size_t>(cnt - 1)] & 0x80) {
        if (cnt - 1 >= 4) {  // "sendrecv/peekMessageSize: 4th byte of remaining length has continuation bit set"
          bad = true;
          break;
        }
        ++cnt;
        v = co_await ReadIn(cnt);
        if (!v.ok()) break;
      }
      if (bad || !v.ok()) break;
      int64_t remlen = 0;
      for (int k = 1; k < cnt; ++k) remlen |= static_cast<int64_t>(v.value()[static_cast<size_t>(k)] & 0x7F) << (7 * (k - 1));
      int64_t total = cnt + remlen;
      auto whole = co_await ReadIn(total);  // a packet larger than the ring fails here at once
      if (!whole.ok()) break;
      // A reply is never dropped: the packet waits until the client's queue has room for it.
      if (HasReply(whole.value()[0]) && !co_await WaitForReplyRoom(total)) {
        if (out_->Closed()) break;
        if (!in_->ReadCommit(total).ok()) break;  // the client is being ended: dropped
        continue;
      }
      auto mt = static_cast<MessageType>(whole.value()[0] >> 4);
      auto msg = New(mt);
      if (!msg.ok()) break;
      if (!msg.value()->Decode(whole.value()).ok()) break;
      auto st = Deferring(this, [&] { return Process(*msg.value()); });
      if (!t_deferred.congested.empty()) co_await Pace(std::exchange(t_deferred.congested, {}));
      // A long burst is written as it goes, so that subscribers read (and acknowledge) it
      // while it is still coming in.
      if (++handled % kPacketsPerFlush == 0) {
        FlushDeferredSends();
        // and the other connections of the loop (their acknowledgements among them) get
        // their turn between the pieces of a burst.
        if (handled % kPacketsPerTurn == 0) co_await net::post(strand_, kAwait);
      }
      if (st.FailedWith(ErrorCode::kClosed)) break;
      if (!in_->ReadCommit(total).ok()) break;
    }
  } catch (...) {
  }
  t_deferred.active = false;
  t_deferred.congested.clear();
  FlushDeferredSends();
  Shutdown();
  co_await processor_wake_->Until([this] {
    std::lock_guard lk(tasks_mu_);
    return done_[0] && done_[1];
  });
  Release();
  TaskDone(2);
}

Status Conn::Process(Message& m) {
  if (auto st = core_->budgets.CheckPacket(m, {id_, client_id_}); !st.ok()) return st;
  switch (m.Type()) {
    case MessageType::PUBLISH: {
      auto& msg = static_cast<PublishMessage&>(m);
      if (msg.QoS() == 0) return core_->FanOut(msg, account_->Address());
      if (msg.QoS() == 1) {
        if (auto st = WriteAck(MessageType::PUBACK, msg.PacketId()); !st.ok()) return st;
        return core_->FanOut(msg, account_->Address());
      }
      // QoS 2: delivered once its PUBREL arrives; held meanwhile in its host's account.
      if (!sess_->Pub2in.Contains(msg.PacketId()) &&
          !account_->Admit(msg.Len() + static_cast<int64_t>(sessions::kAckEntryBytes), Holding::kBuffers)) {
        Fail();
        return Error("service: QoS 2 messages of the host at its bound", ErrorCode::kClosed);
      }
      if (auto st = sess_->Pub2in.Wait(msg); QueueFull(st)) {
        EndWith(st);
        return st;
      }
      return WriteAck(MessageType::PUBREC, msg.PacketId());
    }
    case MessageType::PUBACK: {
      return AckAndProcess(sess_->Pub1ack, m);
    }
    case MessageType::PUBREC: {
      if (auto st = sess_->Pub2out.Ack(m); !st.ok()) return st;
      return WriteAck(MessageType::PUBREL, m.PacketId());
    }
    case MessageType::PUBREL: {
      if (auto st = sess_->Pub2in.Ack(m); !st.ok()) return st;
      ProcessAcked(sess_->Pub2in);
      return WriteAck(MessageType::PUBCOMP, m.PacketId());
    }
    case MessageType::PUBCOMP: {
      auto st = sess_->Pub2out.Ack(m);
      if (st.ok()) {
        ProcessAcked(sess_->Pub2out);
        Acknowledged();
      }
      return st;
    }
    case MessageType::SUBSCRIBE:
      return ProcessSubscribe(static_cast<SubscribeMessage&>(m));
    case MessageType::SUBACK: {
      return AckAndProcess(sess_->Suback, m);
    }
    case MessageType::UNSUBSCRIBE: {
      auto& msg = static_cast<UnsubscribeMessage&>(m);
      for (auto t : msg.Topics()) {
        (void)core_->topics->Unsubscribe(t, this);
        (void)sess_->RemoveTopic(std::string(t));
      }
      return WriteAck(MessageType::UNSUBACK, msg.PacketId());
    }
    case MessageType::UNSUBACK: {
      return AckAndProcess(sess_->Unsuback, m);
    }
    case MessageType::PINGREQ: {
      DisconnectMessage resp(MessageType::PINGRESP);
      return WriteMessage(resp);
    }
    case MessageType::PINGRESP: {
      return AckAndProcess(sess_->Pingack, m);
    }
    case MessageType::DISCONNECT:
      sess_->ClearWill();
      return Error(kDisconnect, ErrorCode::kClosed);
    default:
      return Error(gofmt::Sprintf("(%s) invalid message type %s.", Cid(), m.Name()));
  }
}

Status Conn::AckAndProcess(sessions::Ackqueue& q, message::Message& ack) {
  if (auto st = q.Ack(ack); !st.ok()) return st;
  ProcessAcked(q);
  if (&q == &sess_->Pub1ack) Acknowledged();
  return Status::Ok();
}

void Conn::Acknowledged() {
  Progressed();
  last_ack_.store(SteadyNanos());
  ReleaseHeldBack();
  std::lock_guard lk(wmu_);
  Relieve();
}

void Conn::Progressed() { last_progress_.store(SteadyNanos()); }

bool Conn::WindowStuck() const {
  if (!has_held_back_.load()) return false;
  return SteadyNanos() - std::max(last_ack_.load(), held_since_.load()) >= std::chrono::nanoseconds(kStuckAfter).count();
}

bool Conn::Congested(size_t parts) const {
  if (out_->Closed()) return false;
  if (SteadyNanos() - last_progress_.load() >= std::chrono::nanoseconds(kStuckAfter).count()) return false;
  // Its window full: it paces only while it acknowledges (not since the window filled, or
  // not for a second, and it is stuck all the same).
  if (has_held_back_.load() && last_ack_.load() < held_since_.load()) return false;
  if (WindowStuck()) return false;
  const size_t msgs = plain_count_ + sess_->Pub1ack.Len() + sess_->Pub2out.Len();
  const size_t bytes = plain_bytes_ + sess_->Pub1ack.StoredBytes() + sess_->Pub2out.StoredBytes();
  return msgs * parts > static_cast<size_t>(core_->max_queued_messages) ||
         bytes * parts > static_cast<size_t>(core_->max_queued_bytes);
}

bool Conn::PaceWith(const std::shared_ptr<Wakeup>& wake) {
  std::lock_guard lk(wmu_);
  if (!Congested()) return false;
  for (auto& w : paced_)
    if (w.lock() == wake) return true;
  paced_.push_back(wake);
  return true;
}

void Conn::Relieve() {
  if (paced_.empty() || Congested(kRelievedAt)) return;
  for (auto& w : paced_)
    if (auto p = w.lock()) p->Notify();
  std::vector<std::weak_ptr<Wakeup>>().swap(paced_);
}

int64_t Conn::PaceLeft() {
  const int64_t now = SteadyNanos();
  if (now - pace_second_ >= std::chrono::nanoseconds(std::chrono::seconds(1)).count()) {
    pace_second_ = now;
    paced_ns_ = 0;
  }
  return std::chrono::nanoseconds(kPacePerSecond).count() - paced_ns_;
}


Task<> Conn::Pace(std::vector<std::shared_ptr<Conn>> congested) {
  FlushDeferredSends();  // this packet's replies and deliveries go out first
  std::erase_if(congested, [this](const std::shared_ptr<Conn>& s) { return !s->PaceWith(processor_wake_); });
  if (congested.empty()) co_return;
  // No publisher is held back for more than kPacePerSecond in any second.
  const int64_t left = std::min<int64_t>(std::chrono::nanoseconds(kPaceStep).count(), PaceLeft());
  if (left <= 0) co_return;
  const auto start = std::chrono::steady_clock::now();
  auto relieved = [&congested] {
    for (auto& s : congested) {
      std::lock_guard lk(s->wmu_);
      if (s->Congested(kRelievedAt)) return false;
    }
    return true;
  };
  (void)co_await processor_wake_->Until(relieved, start + std::chrono::nanoseconds(left));
  paced_ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
}

Status Conn::WriteAck(message::MessageType type, uint16_t id) {
  message::PubackMessage ack(type);
  ack.SetPacketId(id);
  return WriteMessage(ack);
}

void Conn::ProcessAcked(sessions::Ackqueue& q) {
  for (auto& e : q.Acked()) {
    auto msg = New(e.Mtype);
    if (!msg.ok() || !msg.value()->Decode(Bytes(e.Msgbuf)).ok()) continue;
    auto ack = New(e.State);
    if (!ack.ok() || !ack.value()->Decode(Bytes(e.Ackbuf)).ok()) continue;
    if (e.State == MessageType::PUBREL) (void)core_->FanOut(static_cast<PublishMessage&>(*msg.value()), account_->Address());
    if (e.Complete) e.Complete(*msg.value(), ack.value().get());
  }
}

Status Conn::ProcessSubscribe(SubscribeMessage& msg) {
  SubackMessage resp;
  resp.SetPacketId(msg.PacketId());
  std::vector<std::pair<topics::RetainedMsg, uint8_t>> retained;
  auto self = shared_from_this();
  const auto& filters = msg.Topics();
  for (size_t k = 0; k < filters.size(); ++k) {
    auto granted = core_->budgets.AdmitFilter(filters[k], *sess_, {id_, client_id_})
                       ? core_->topics->Subscribe(filters[k], msg.Qos()[k], self)
                       : Result<uint8_t>(Error("over budget"));
    if (!granted.ok()) {  // this filter is refused; the others go on
      (void)resp.AddReturnCode(0x80);
      continue;
    }
    (void)sess_->AddTopic(std::string(filters[k]), msg.Qos()[k]);
    (void)resp.AddReturnCode(granted.value());
    std::vector<topics::RetainedMsg> found;
    (void)core_->topics->Retained(filters[k], found);
    for (auto& r : found) retained.emplace_back(std::move(r), granted.value());
  }
  if (auto st = WriteMessage(resp); !st.ok()) return st;
  // Sent by the processor as the client takes them (SendRetained), after what came before.
  for (auto& [r, granted] : retained) {
    const uint8_t qos = std::min(r->msg.QoS(), granted);
    retained_.emplace_back(std::move(r), qos);
  }
  if (!retained_.empty()) retained_pending_.store(true);
  return Status::Ok();
}

// A shutdown, not a close: safe beside the loop's use of the socket, which wakes with an
// error; the descriptor is closed with the connection.
void Conn::Fail() { ::shutdown(fd_, SHUT_RDWR); }

void Conn::EndWith(const Status& why) {
  if (!ended_.exchange(true)) qellog::Warnf("MQTT服务 客户端%s 关闭连接: %s", Cid(), why.ErrorText());
  Fail();
}

std::chrono::milliseconds Conn::Window() const {
  return std::chrono::milliseconds(static_cast<int64_t>(keepalive_) * 1500);
}

Status Conn::Place(const Buffer::Room& room, int n, const Encoder& encode) {
  if (!room.wraps) {
    if (auto st = encode(room.view); !st.ok()) return st;
    return out_->WriteCommit(n);
  }
  if (scratch_.size() < static_cast<size_t>(n)) scratch_.resize(static_cast<size_t>(n));
  std::span<uint8_t> tmp(scratch_.data(), static_cast<size_t>(n));
  if (auto st = encode(tmp); !st.ok()) return st;
  auto w = out_->Write(tmp);
  if (!w.ok()) return w.error();
  return Status::Ok();
}

Status Conn::AdmitDelivery(int n) {
  const size_t msgs = plain_count_ + sess_->Pub1ack.Len() + sess_->Pub2out.Len();
  const size_t bytes = plain_bytes_ + sess_->Pub1ack.StoredBytes() + sess_->Pub2out.StoredBytes();
  const auto max_msgs = static_cast<size_t>(core_->max_queued_messages);
  const auto max_bytes = static_cast<size_t>(core_->max_queued_bytes);
  // Past half, the publishing client (none for the service's own publications) is paced.
  if ((msgs * 2 > max_msgs || bytes * 2 > max_bytes) && t_deferred.active && t_deferred.publisher != this &&
      Congested() && std::none_of(t_deferred.congested.begin(), t_deferred.congested.end(), [this](const auto& c) { return c.get() == this; }))
    t_deferred.congested.push_back(shared_from_this());
  if (msgs + 1 <= max_msgs && bytes + static_cast<size_t>(n) <= max_bytes) {
    over_since_.reset();
    if (dropped_ != 0 && msgs <= max_msgs / 2 && bytes <= max_bytes / 2) EndDropEpisode();
    return Status::Ok();
  }
  if (dropped_++ == 0)
    qellog::Warnf("MQTT服务 客户端%s 待发消息已满(%d条/%d字节) 丢弃新消息", Cid(), max_msgs, max_bytes);
  const auto now = std::chrono::steady_clock::now();
  if (!over_since_) over_since_ = now;
  if (now - *over_since_ >= Window() && !ended_.exchange(true)) {
    qellog::Warnf("MQTT服务 客户端%s 待发消息超限%d秒 关闭连接", Cid(),
                  std::chrono::duration_cast<std::chrono::seconds>(now - *over_since_).count());
    Fail();
  }
  return Error("service: outbound queue full", ErrorCode::kFull);
}

void Conn::EndDropEpisode() {
  qellog::Warnf("MQTT服务 客户端%s 待发消息恢复 共丢弃%d条消息", Cid(), dropped_);
  dropped_ = 0;
}

bool Conn::ReplyFits(int64_t n) const {
  // An empty queue takes any reply: the ring itself has room or soon will.
  return waiting_.empty() || (waiting_.size() + 1 <= static_cast<size_t>(core_->max_queued_messages) &&
                              waiting_bytes_ + static_cast<size_t>(n) <= static_cast<size_t>(core_->max_queued_bytes));
}

Task<bool> Conn::WaitForReplyRoom(int64_t n) {
  if (!has_waiting_.load()) co_return !out_->Closed();
  FlushDeferredSends();  // what the queue waits behind
  auto fits = [this, n] {
    std::lock_guard lk(wmu_);
    return out_->Closed() || ReplyFits(n);
  };
  const auto limit = core_->reply_wait.value_or(Window());
  const bool room = co_await processor_wake_->Until(fits, std::chrono::steady_clock::now() + limit);
  if (out_->Closed()) co_return false;
  if (room) co_return true;
  if (!ended_.exchange(true))
    qellog::Warnf("MQTT服务 客户端%s 不读取回复%d秒 关闭连接", Cid(),
                  std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  Fail();
  co_return false;
}

Status Conn::Put(int n, Origin origin, const Encoder& encode, const std::function<Status()>& enter, bool acked) {
  auto st = Enqueue(n, origin, encode, enter, acked);
  if (st.ok()) AfterPut();
  return st;
}


void Conn::AfterPut() {
  if (!t_deferred.active) return SendNow();
  if (!send_deferred_.exchange(true)) t_deferred.conns.push_back(shared_from_this());
}

void FlushDeferredSends() {
  if (t_deferred.conns.empty()) return;
  auto conns = std::move(t_deferred.conns);
  t_deferred.conns.clear();
  for (auto& c : conns) {
    c->send_deferred_.store(false);
    c->SendNow();
  }
}

Status Conn::Enqueue(int n, Origin origin, const Encoder& encode, const std::function<Status()>& enter, bool acked) {
  if (!out_) return Error("service: buffer is not ready");
  if (n > out_->Size()) return Error(kErrBufferFull);
  std::lock_guard lk(wmu_);
  if (out_->Closed()) return Error(kErrEOF, ErrorCode::kClosed);
  // A reply is admitted as it comes: its packet waited for room before it was processed.
  if (origin == Origin::kDelivery)
    if (auto st = AdmitDelivery(n); !st.ok()) return st;
  // A delivery also needs room in its host's account (for `out`, the queue, or its
  // acknowledgement queue).
  if (origin == Origin::kDelivery && !account_->Admit(n + kFrameBytes, Holding::kDeliveries))
    return Error("service: deliveries to the host at its bound", ErrorCode::kFull);
  if (enter)
    if (auto st = enter(); !st.ok()) return st;
  if (waiting_.empty()) {
    // No wait: a full ring sends the packet to the queue instead.
    const bool had_storage = out_->HasStorage();
    auto room = out_->WriteWait(n, std::chrono::steady_clock::time_point{});
    if (!had_storage && out_->HasStorage()) ArmShrink();
    if (room.ok()) {
      auto st = Place(room.value(), n, encode);
      ChargeOut();
      return st;
    }
    if (!room.FailedWith(ErrorCode::kTimeout)) return room.error();
  }
  Waiting w{std::vector<uint8_t>(static_cast<size_t>(n)), origin == Origin::kDelivery && acked};
  if (auto st = encode(w.bytes); !st.ok()) return st;
  account_->Charge(n + kFrameBytes);
  waiting_bytes_ += w.bytes.size();
  if (!w.acked) {
    ++plain_count_;
    plain_bytes_ += w.bytes.size();
  }
  waiting_.push_back(std::move(w));
  has_waiting_.store(true);
  return Status::Ok();
}

void Conn::Refill() {
  if (!has_waiting_.load()) return;
  std::lock_guard lk(wmu_);
  while (!waiting_.empty()) {
    auto& w = waiting_.front();
    const int n = static_cast<int>(w.bytes.size());
    auto room = out_->WriteWait(n, std::chrono::steady_clock::time_point{});
    if (!room.ok()) break;
    auto copy = [&w](std::span<uint8_t> dst) {
      std::memcpy(dst.data(), w.bytes.data(), dst.size());
      return Status::Ok();
    };
    if (!Place(room.value(), n, copy).ok()) break;
    waiting_bytes_ -= w.bytes.size();
    account_->Give(n + kFrameBytes);
    if (!w.acked) {
      --plain_count_;
      plain_bytes_ -= w.bytes.size();
    }
    waiting_.pop_front();
  }
  has_waiting_.store(!waiting_.empty());
  ChargeOut();
  Relieve();
  processor_wake_->Notify();  // it may wait for the queue to drain
}

Status Conn::WriteMessage(Message& msg) {
  return Put(msg.Len(), Origin::kReply, [&msg](std::span<uint8_t> dst) -> Status {
    auto k = msg.Encode(Bytes(dst.data(), dst.size()));
    if (!k.ok()) return k.error();
    return Status::Ok();
  });
}

Status Conn::OnPublish(const PublishMessage& msg, uint8_t qos, bool retain) {
  if (closed_.load() || !out_) return Error("service: buffer is not ready");
  if (msg.Topic().empty()) return Error("publish/Encode: Topic name is empty.");
  // A message built from fields needs a payload; a client's empty one is forwarded.
  if (msg.Dirty() && msg.Payload().empty()) return Error("publish/Encode: Payload is empty.");
  const int n = msg.FramedLen(qos);
  auto sending = [&](const Status& st) -> Status {
    if (st.ok()) return st;
    return Error(gofmt::Sprintf("(%s) Error sending %s message: %s", Cid(), msg.Name(), st.ErrorText()));
  };
  if (qos == 0) {
    return sending(Put(n, Origin::kDelivery, [&](std::span<uint8_t> dst) {
      msg.Frame(dst.data(), 0, retain, 0);
      return Status::Ok();
    }));
  }
  // Past the in-flight window the delivery waits, framed, for an acknowledgement.
  if (auto held = HoldBack(msg, qos, retain, n); held) {
    // The acknowledgements may all have come while it was held back: nobody else would
    // send it then.
    if (held->ok()) ReleaseHeldBack();
    return sending(*held);
  }
  return sending(SendAcked(msg, qos, retain, n));
}

std::optional<Status> Conn::HoldBack(const PublishMessage& msg, uint8_t qos, bool retain, int n) {
  std::lock_guard lk(wmu_);
  if (held_back_.empty() && sess_->Pub1ack.Len() + sess_->Pub2out.Len() < static_cast<size_t>(core_->max_inflight))
    return std::nullopt;
  if (out_->Closed()) return Error(kErrEOF, ErrorCode::kClosed);
  if (auto st = AdmitDelivery(n); !st.ok()) return st;
  if (!account_->Take(n + kFrameBytes, Holding::kDeliveries))
    return Error("service: deliveries to the host at its bound", ErrorCode::kFull);
  if (held_back_.empty()) held_since_.store(SteadyNanos());
  HeldBack h{std::vector<uint8_t>(static_cast<size_t>(n)), qos};
  msg.Frame(h.bytes.data(), qos, retain, 0);
  ++plain_count_;
  plain_bytes_ += h.bytes.size();
  held_back_.push_back(std::move(h));
  has_held_back_.store(true);
  return Status::Ok();
}

void Conn::ReleaseHeldBack() {
  for (;;) {
    HeldBack h;
    {
      std::lock_guard lk(wmu_);
      if (held_back_.empty() || out_->Closed() ||
          sess_->Pub1ack.Len() + sess_->Pub2out.Len() >= static_cast<size_t>(core_->max_inflight))
        return;
      h = std::move(held_back_.front());
      held_back_.pop_front();
      has_held_back_.store(!held_back_.empty());
      --plain_count_;
      plain_bytes_ -= h.bytes.size();
    }
    account_->Give(static_cast<int64_t>(h.bytes.size() + kFrameBytes));
    PublishMessage msg;
    if (!msg.Decode(message::Bytes(h.bytes)).ok()) continue;
    (void)SendAcked(msg, h.qos, msg.Retain(), static_cast<int>(h.bytes.size()));
  }
}

Status Conn::SendAcked(const PublishMessage& msg, uint8_t qos, bool retain, int n) {
  // QoS 1 and 2: an identifier free in this session, and the queue entry before the write,
  // so the acknowledgement always finds it.
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  auto enter = [&]() -> Status {
    std::lock_guard dl(sess_->DeliveryLock());
    uint16_t id = sess_->FreeId();
    if (id == 0) {
      Error none("no free packet identifier");
      EndWith(none);
      return none;
    }
    msg.Frame(bytes.data(), qos, retain, id);
    auto& q = qos == 1 ? sess_->Pub1ack : sess_->Pub2out;
    if (auto st = q.WaitFramed(MessageType::PUBLISH, id, false, bytes); !st.ok()) {
      EndWith(st);
      return st;
    }
    return Status::Ok();
  };
  auto copy = [&bytes](std::span<uint8_t> dst) {
    std::memcpy(dst.data(), bytes.data(), dst.size());
    return Status::Ok();
  };
  return Put(n, Origin::kDelivery, copy, enter, true);
}

void Conn::Shutdown() {
  closed_.store(true);
  Fail();
  if (in_) in_->Close();
  if (out_) out_->Close();
  sender_wake_->Notify();
}

void Conn::Abandon() {
  Shutdown();
  bool processor = false;
  {
    std::lock_guard lk(tasks_mu_);
    processor = !done_[2];
  }
  if (!processor) Release();
}

void Conn::Stop() {
  Abandon();
  std::unique_lock lk(tasks_mu_);
  released_cv_.wait(lk, [&] { return released_; });
}

void Conn::Release() {
  {
    std::lock_guard lk(tasks_mu_);
    if (releasing_) return;
    releasing_ = true;
  }
  try {
    std::vector<std::string> filters;
    std::vector<uint8_t> qos;
    if (sess_->Topics(filters, qos).ok())
      for (const auto& f : filters) (void)core_->topics->Unsubscribe(f, this);
    core_->budgets.Ended(*sess_, {id_, client_id_});
    // Nothing re-sends these, and at the head they would hold back every later release.
    sess_->Pub1ack.Clear();
    sess_->Pub2out.Clear();
    if (auto will = sess_->Will()) (void)core_->FanOut(*will, account_->Address());
    if (sess_->CleanSession()) core_->sessions->Del(client_id_, sess_.get());
    std::lock_guard lk(wmu_);
    if (dropped_ != 0) EndDropEpisode();
  } catch (...) {
  }
  TrimSoon();
  if (ticket_) ticket_->Release();  // before the registry: a client gone from the list has its place back
  {
    // Decided before any task runs: the set-up registers in the same turn as it starts them.
    std::unique_lock lk(core_->mu);
    core_->registered_cv.wait(lk, [&] { return registration_decided_; });
    auto it = core_->svcs.find(id_);
    if (it != core_->svcs.end() && it->second.get() == this) {
      core_->svcs.erase(it);
      PrintLine(gofmt::Sprintf("(%s) server/handleConnection: connection closed.", Cid()));
    }
  }
  {
    std::lock_guard lk(tasks_mu_);
    released_ = true;
  }
  released_cv_.notify_all();
}

// ---- giving room back ----

void Core::ShrinkRingsOf(const std::string& host) {
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::shared_ptr<Conn>> conns;
  {
    std::lock_guard lk(mu);
    auto& at = shrunk_at[host];
    if (now - at < std::chrono::milliseconds(50)) return;  // one walk serves the asks of a moment
    at = now;
    if (shrunk_at.size() > 4096) shrunk_at.clear();
    for (auto& [id, c] : svcs)
      if (!c->Closed() && AddressGroup(c->Remote()) == host) conns.push_back(c);
  }
  for (auto& c : conns) c->ShrinkSoon();
}

void Core::ShrinkRings() {
  std::vector<std::shared_ptr<Conn>> conns;
  {
    std::lock_guard lk(mu);
    for (auto& [id, c] : svcs)
      if (!c->Closed()) conns.push_back(c);
  }
  for (auto& c : conns) c->ShrinkSoon();
}

void Conn::ShrinkSoon() {
  net::post(strand_, [weak = weak_from_this()] {
    if (auto self = weak.lock(); self && !self->closed_.load()) self->ShrinkIdle();
  });
}

bool Conn::Stuck() const {
  if (WindowStuck()) return true;
  if (!has_waiting_.load() && out_->Len() == 0 && sess_->Pub1ack.Len() + sess_->Pub2out.Len() == 0) return false;
  return SteadyNanos() - last_progress_.load() >= std::chrono::nanoseconds(kStuckAfter).count();
}

int64_t Conn::Holding() {
  int64_t waiting = 0;
  {
    std::lock_guard lk(wmu_);
    waiting = static_cast<int64_t>(waiting_bytes_ + (waiting_.size() + held_back_.size()) * kFrameBytes);
    for (const auto& h : held_back_) waiting += static_cast<int64_t>(h.bytes.size());
  }
  return kConnBytes + in_charged_.load() + out_charged_.load() + waiting + sess_->Charged();
}

bool Conn::GiveWay() {
  if (giving_way_.exchange(true) || closed_.load()) return false;
  giving_back_ = Holding();
  core_->giving_back.fetch_add(giving_back_);
  Fail();
  return true;
}

std::vector<std::shared_ptr<Conn>> Core::GiveWayOrder(const std::string& host) {
  std::vector<std::shared_ptr<Conn>> conns;
  {
    std::lock_guard lk(mu);
    for (auto& [id, c] : svcs)
      if (!c->Closed() && !c->GivingWay() && AddressGroup(c->Remote()) == host) conns.push_back(c);
  }
  // Stuck subscribers first, then the connections idle longest.
  std::vector<std::pair<bool, int64_t>> keys;
  for (auto& c : conns) keys.emplace_back(!c->Stuck(), c->LastPacketNanos());
  std::vector<size_t> order(conns.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  std::vector<std::shared_ptr<Conn>> sorted;
  for (size_t k : order) sorted.push_back(conns[k]);
  return sorted;
}

void Core::GaveWay(const std::string& host, uint64_t closed, uint64_t dropped) {
  if (closed + dropped == 0) return;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lk(mu);
  auto& ep = give_way[host];
  ep.closed += closed;
  ep.dropped += dropped;
  // One line a second per host at most, with what it gave since the last.
  if (now - ep.logged >= std::chrono::seconds(1)) {
    qellog::Warnf("MQTT服务 地址%s超过公平份额 让出资源 关闭%d个连接 删除%d个离线会话", host, ep.closed, ep.dropped);
    ep = GiveWayEpisode{0, 0, now};
  }
  if (give_way.size() > 4096) give_way.clear();
}

void Core::Reclaim(const std::string& host, int64_t bytes) {
  // What connections on their way out will give back is room already made.
  int64_t need = bytes - giving_back.load();
  if (need <= 0) return;
  uint64_t closed = 0, dropped = 0;
  for (auto& c : GiveWayOrder(host)) {
    if (need <= 0) break;
    const int64_t held = c->Holding();
    if (c->GiveWay()) {
      need -= held;
      ++closed;
    }
  }
  while (need > 0 && sessions && sessions->DropOfflineLongest(host)) {
    need -= static_cast<int64_t>(sessions::kSessionBytes);
    ++dropped;
  }
  GaveWay(host, closed, dropped);
}

void Core::GiveWayConnection(const std::string& host) {
  for (auto& c : GiveWayOrder(host))
    if (c->GiveWay()) return GaveWay(host, 1, 0);
}

}  // namespace vdr::broker::service
