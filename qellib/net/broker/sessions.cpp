/*
 * Keeps what the broker remembers for each client: the stored CONNECT and will, the subscribed
 * filters, and the messages waiting for an acknowledgement. An exchange enters a queue through
 * Wait or WaitFramed, Ack records the answer on its entry, and Acked hands finished entries to the
 * caller without running their callbacks. Changes in what a session holds pass through
 * Session::Charge to the account set with ChargeTo. Locks nest one way: the store's, then a
 * session's, with charge_mu_ innermost under a session's or a queue's. Init must succeed before
 * filters can be added, removed or listed.
 */
#include "qellib/net/broker/sessions.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/nodestroy/nodestroy.h"
#include "qellib/net/broker/topics.h"

namespace vdr::broker::sessions {

using namespace message;

namespace {
// The smallest power of two not below n, so 5 gives 8 and 16 stays 16. The ring positions are
// wrapped with a mask of size - 1, which works only for such sizes.
int RoundUp(int n) {
  int p = 1;
  while (p < n) p <<= 1;
  return p;
}
}  // namespace

// The entries are made at the first one: most sessions never hold one in most queues.
Ackqueue::Ackqueue(int size) : initial_(static_cast<size_t>(RoundUp(size < 1 ? 1 : size))) {}

Status Ackqueue::Wait(Message& msg, OnComplete cb) {
  switch (msg.Type()) {
    case MessageType::PINGREQ: {
      std::lock_guard lk(mu_);
      Ackmsg a;
      a.Mtype = MessageType::PINGREQ;
      // The ping has no packet identifier, so it takes no ring slot and counts in neither Len nor
      // StoredBytes. A second PINGREQ replaces the first, and its state is unanswered again.
      ping_ = std::make_unique<Ackmsg>(std::move(a));
      return Status::Ok();
    }
    case MessageType::PUBLISH:
    case MessageType::SUBSCRIBE:
    case MessageType::UNSUBSCRIBE: {
      bool dup = false;
      if (msg.Type() == MessageType::PUBLISH) {
        auto& pm = static_cast<PublishMessage&>(msg);
        if (pm.QoS() == 0) return Error("Invalid message to wait for ack");
        dup = pm.Dup();
      }
      std::vector<uint8_t> bytes(static_cast<size_t>(msg.Len()));
      auto n = msg.Encode(message::Bytes(bytes));
      if (!n.ok()) return n.error();
      return Insert(msg.Type(), msg.PacketId(), dup, std::move(bytes), std::move(cb));
    }
    default:
      return Error("Invalid message to wait for ack");
  }
}

Status Ackqueue::WaitFramed(MessageType type, uint16_t id, bool dup, std::vector<uint8_t> bytes, OnComplete cb) {
  return Insert(type, id, dup, std::move(bytes), std::move(cb));
}

// Called under mu_ when there is no ring or the ring is full. The entries are unrolled so that the
// head lands in slot 0: in a full ring of 4 with head 3, slots 3, 0, 1, 2 move to 0, 1, 2, 3 of a
// ring of 8. Every slot number may change, so the index is rebuilt, and references into the old
// ring are void.
void Ackqueue::Grow() {
  if (!e_) e_ = std::make_unique<Entries>();
  auto& ring = e_->ring;
  std::vector<Ackmsg> bigger(ring.empty() ? initial_ : ring.size() * 2);
  e_->index.clear();
  for (size_t k = 0; k < count_; ++k) {
    bigger[k] = std::move(ring[(e_->head + k) & (ring.size() - 1)]);
    e_->index[bigger[k].Pktid] = k;
  }
  ring = std::move(bigger);
  e_->head = 0;
  e_->tail = count_;
}

Status Ackqueue::Insert(MessageType type, uint16_t id, bool dup, std::vector<uint8_t> bytes, OnComplete cb) {
  std::lock_guard lk(mu_);
  // Identifiers are unique across all message types in one queue. A PUBLISH sent again with DUP
  // succeeds without a change: the first entry keeps its bytes, place and callback. This comes
  // before the size check, so a resend is accepted even by a full queue.
  if (e_ && e_->index.count(id) != 0) {
    if (type != MessageType::PUBLISH) return Error(gofmt::Sprintf("ack/insert: duplicate packet ID for %s message", Name(type)));
    if (!dup) return Error("ack/insert: duplicate packet ID for PUBLISH message, but DUP flag is not set");
    return Status::Ok();
  }
  // Only message bytes count here, not kAckEntryBytes. At the default 1,048,576 with 1,048,000
  // stored, 576 more bytes fit exactly and 577 are refused, with the queue left as it was.
  if (bytes_ + bytes.size() > max_bytes_)
    return Error(gofmt::Sprintf("ack/insert: more than %d bytes of messages waiting for acknowledgement", max_bytes_),
                 ErrorCode::kFull);
  // head equals tail both in an empty and in a full ring, so count_ tells them apart.
  if (!e_ || count_ == e_->ring.size()) Grow();
  auto& e = e_->ring[e_->tail];
  e = Ackmsg{};
  e.Mtype = type;
  e.Pktid = id;
  // The size has to be read for the total and the charge before bytes is moved into the entry.
  bytes_ += bytes.size();
  if (charge_) charge_(static_cast<int64_t>(bytes.size() + kAckEntryBytes));
  e.Msgbuf = std::move(bytes);
  e.Complete = std::move(cb);
  e_->index[id] = e_->tail;
  e_->tail = (e_->tail + 1) & (e_->ring.size() - 1);
  ++count_;
  return Status::Ok();
}

Status Ackqueue::Ack(Message& ack) {
  switch (ack.Type()) {
    case MessageType::PUBACK: case MessageType::PUBREC: case MessageType::PUBREL:
    case MessageType::PUBCOMP: case MessageType::SUBACK: case MessageType::UNSUBACK: {
      std::lock_guard lk(mu_);
      if (!e_) return Status::Ok();
      auto it = e_->index.find(ack.PacketId());
      // An acknowledgement for an unknown identifier is ignored, not an error, so a repeated one
      // does no harm after its entry has left.
      if (it == e_->index.end()) return Status::Ok();
      auto& e = e_->ring[it->second];
      // The state is simply the latest answer: a PUBCOMP after a PUBREC overwrites both the state
      // and the stored acknowledgement.
      e.State = ack.Type();
      e.Ackbuf.resize(static_cast<size_t>(ack.Len()));
      auto n = ack.Encode(message::Bytes(e.Ackbuf));
      if (!n.ok()) return n.error();
      return Status::Ok();
    }
    case MessageType::PINGRESP: {
      std::lock_guard lk(mu_);
      if (ping_ && ping_->Mtype == MessageType::PINGREQ) ping_->State = MessageType::PINGRESP;
      return Status::Ok();
    }
    default:
      return Error("Invalid message for acking");
  }
}

std::vector<Ackmsg> Ackqueue::Acked() {
  std::lock_guard lk(mu_);
  std::vector<Ackmsg> out;
  if (ping_ && ping_->State == MessageType::PINGRESP) {
    out.push_back(std::move(*ping_));
    ping_.reset();
  }
  // Stops at the first unfinished entry. With 1, 2 and 3 queued and only 2 answered, nothing comes
  // out; once 1 is answered, 1 and 2 come out together. PUBREC is not in the list, so such an
  // entry holds back those behind it until PUBCOMP.
  while (count_ > 0) {
    auto& e = e_->ring[e_->head];
    auto s = e.State;
    if (s != MessageType::PUBACK && s != MessageType::PUBREL && s != MessageType::PUBCOMP && s != MessageType::SUBACK &&
        s != MessageType::UNSUBACK)
      break;
    e_->index.erase(e.Pktid);
    bytes_ -= e.Msgbuf.size();
    // Gives back exactly what Insert charged, and must run before the move empties Msgbuf.
    if (charge_) charge_(-static_cast<int64_t>(e.Msgbuf.size() + kAckEntryBytes));
    out.push_back(std::move(e));
    e = Ackmsg{};
    e_->head = (e_->head + 1) & (e_->ring.size() - 1);
    --count_;
  }
  return out;
}

bool Ackqueue::Contains(uint16_t id) const {
  std::lock_guard lk(mu_);
  return e_ && e_->index.count(id) != 0;
}
size_t Ackqueue::Len() const {
  std::lock_guard lk(mu_);
  return count_;
}
size_t Ackqueue::Capacity() const {
  std::lock_guard lk(mu_);
  return e_ ? std::max(e_->ring.size(), initial_) : initial_;
}
size_t Ackqueue::StoredBytes() const {
  std::lock_guard lk(mu_);
  return bytes_;
}
void Ackqueue::SetMaxBytes(size_t bytes) {
  std::lock_guard lk(mu_);
  max_bytes_ = bytes;
}
void Ackqueue::SetCharge(std::function<void(int64_t)> charge) {
  std::lock_guard lk(mu_);
  charge_ = std::move(charge);
}
void Ackqueue::Clear() {
  std::lock_guard lk(mu_);
  // The sum of the entries' single charges, computed before the totals are zeroed. The limit and
  // the charge callback survive a Clear, and the next entry starts a ring of the initial size.
  if (charge_ && count_ != 0) charge_(-static_cast<int64_t>(bytes_ + count_ * kAckEntryBytes));
  e_.reset();
  count_ = bytes_ = 0;
  ping_.reset();
}

// ---- Session ----

Status Session::Load(ConnectMessage& msg) {
  // The CONNECT is written into cbuf_ and decoded from there, so cmsg_ is built from the session's
  // own bytes and not from the caller's message.
  cbuf_.assign(static_cast<size_t>(msg.Len()), 0);
  auto n = msg.Encode(message::Bytes(cbuf_));
  if (!n.ok()) return n.error();
  cmsg_ = ConnectMessage();
  auto d = cmsg_.Decode(message::Bytes(cbuf_));
  if (!d.ok()) return d.error();
  will_topic_.assign(cmsg_.WillTopic());
  will_payload_.assign(cmsg_.WillMessage());
  // The CONNECT's copy and the will's: the bytes kept for as long as the session is.
  const auto loaded = static_cast<int64_t>(cbuf_.capacity() + will_topic_.capacity() + will_payload_.capacity());
  // Only the difference is charged: 300 bytes replaced by 260 charge -40.
  Charge(loaded - loaded_bytes_);
  loaded_bytes_ = loaded;
  return Status::Ok();
}

Status Session::Init(ConnectMessage& msg) {
  std::lock_guard lk(mu_);
  if (initted_) return Error("Session already initialized");
  // A failed load leaves initted_ false, so Init may be called again.
  if (auto st = Load(msg); !st.ok()) return st;
  topics_.clear();
  Charge(-static_cast<int64_t>(topic_bytes_));
  topic_bytes_ = 0;
  id_.assign(cmsg_.ClientId());
  initted_ = true;
  return Status::Ok();
}

// Replaces the stored CONNECT and the will; the identifier and the filters stay.
Status Session::Update(ConnectMessage& msg) {
  std::lock_guard lk(mu_);
  return Load(msg);
}

Status Session::AddTopic(const std::string& filter, uint8_t qos) {
  std::lock_guard lk(mu_);
  if (!initted_) return Error("Session not yet initialized");
  auto [it, added] = topics_.emplace(filter, qos);
  if (added) {
    topic_bytes_ += FilterCharge(filter);
    Charge(static_cast<int64_t>(FilterCharge(filter)));
  } else {
    // Subscribing again changes only the QoS; the text is already charged.
    it->second = qos;
  }
  return Status::Ok();
}

// Depends on the text alone, so RemoveTopic takes off what AddTopic put on. For "a/b" it is 6 +
// 160 plus the node charge.
size_t FilterCharge(const std::string& filter) { return 2 * filter.size() + kFilterBytes + topics::NodeCharge(filter); }

namespace {
std::atomic<uint64_t> offline_seq{0};
}  // namespace

// A new session counts as offline until the first Attach. The sequence starts at 1, which leaves 0
// free to mean online. The queues' callbacks hold this, which is sound because the queues are
// members and a session cannot be copied.
Session::Session() : offline_(++offline_seq) {
  for (Ackqueue* q : {&Pub1ack, &Pub2in, &Pub2out, &Suback, &Unsuback, &Pingack})
    q->SetCharge([this](int64_t delta) { Charge(delta); });
  Charge(static_cast<int64_t>(kSessionBytes));
}

// The queues charge nothing when destroyed, so whatever is still counted is given back here at
// once.
Session::~Session() {
  std::lock_guard lk(charge_mu_);
  if (account_ && charged_ != 0) account_->Charge(-charged_);
}

// The account is called under charge_mu_, so its Charge must not call back into this session's
// charge methods. Without an account the total is still kept, and ChargeTo hands it over later.
void Session::Charge(int64_t delta) {
  std::lock_guard lk(charge_mu_);
  charged_ += delta;
  if (account_) account_->Charge(delta);
}

int64_t Session::Charged() {
  std::lock_guard lk(charge_mu_);
  return charged_;
}

void Session::ChargeTo(std::shared_ptr<ChargeAccount> account) {
  std::lock_guard lk(charge_mu_);
  if (account == account_) return;
  if (account_ && charged_ != 0) account_->Charge(-charged_);
  account_ = std::move(account);
  if (account_ && charged_ != 0) account_->Charge(charged_);
}

void Session::SetOwner(const std::string& owner) {
  std::lock_guard lk(mu_);
  owner_ = owner;
}

std::string Session::Owner() {
  std::lock_guard lk(mu_);
  return owner_;
}

void Session::Attach() {
  std::lock_guard lk(mu_);
  ++users_;
  offline_ = 0;
}

void Session::Detach() {
  std::lock_guard lk(mu_);
  // Only the last connection to leave takes a new number; with two attached, the first Detach
  // leaves the session online.
  if (users_ > 0 && --users_ == 0) offline_ = ++offline_seq;
}

uint64_t Session::Offline() {
  std::lock_guard lk(mu_);
  return offline_;
}

bool Session::RoomForTopic(const std::string& filter, TopicUse max) {
  std::lock_guard lk(mu_);
  // A filter already held needs no room. AddTopic checks no limit itself, so callers ask here
  // first.
  if (topics_.count(filter) != 0) return true;
  return topics_.size() < max.filters && topic_bytes_ + FilterCharge(filter) <= max.bytes;
}

Session::TopicUse Session::TopicsHeld() {
  std::lock_guard lk(mu_);
  return {topics_.size(), topic_bytes_};
}

uint64_t Session::Refused(Refusal kind) {
  std::lock_guard lk(mu_);
  // The kind is the array index: a further Refusal needs a larger refused_.
  return ++refused_[static_cast<int>(kind)];
}

uint64_t Session::EndRefusals(Refusal kind) {
  std::lock_guard lk(mu_);
  return std::exchange(refused_[static_cast<int>(kind)], 0);
}

Status Session::RemoveTopic(const std::string& filter) {
  std::lock_guard lk(mu_);
  if (!initted_) return Error("Session not yet initialized");
  if (topics_.erase(filter) != 0) {
    topic_bytes_ -= FilterCharge(filter);
    Charge(-static_cast<int64_t>(FilterCharge(filter)));
  }
  return Status::Ok();
}

Status Session::Topics(std::vector<std::string>& filters, std::vector<uint8_t>& qos) {
  std::lock_guard lk(mu_);
  if (!initted_) return Error("Session not yet initialized");
  filters.clear();
  qos.clear();
  for (const auto& [f, q] : topics_) {
    filters.push_back(f);
    qos.push_back(q);
  }
  return Status::Ok();
}

std::string Session::ID() {
  std::lock_guard lk(mu_);
  return id_;
}

bool Session::CleanSession() {
  std::lock_guard lk(mu_);
  return cmsg_.CleanSession();
}

uint16_t Session::KeepAlive() {
  std::lock_guard lk(mu_);
  return cmsg_.KeepAlive();
}

std::optional<PublishMessage> Session::Will() {
  std::lock_guard lk(mu_);
  if (!initted_ || !cmsg_.WillFlag()) return std::nullopt;
  PublishMessage w;
  (void)w.SetQoS(cmsg_.WillQos());
  if (!w.SetTopic(will_topic_).ok()) return std::nullopt;  // an invalid will topic reaches nobody
  w.SetPayload(will_payload_);
  w.SetRetain(cmsg_.WillRetain());
  return w;
}

void Session::ClearWill() {
  std::lock_guard lk(mu_);
  // Only the flag is cleared; the will's text stays stored and charged until the next load.
  cmsg_.SetWillFlag(false);
}

// The search goes on from the last identifier given, wrapping from 65535 to 1, so 65535 tries
// visit each one once. The result is not reserved until its message enters a queue, hence the
// caller's DeliveryLock.
uint16_t Session::FreeId() {
  for (int tries = 0; tries < 65535; ++tries) {
    next_id_ = static_cast<uint16_t>(next_id_ + 1);
    if (next_id_ == 0) next_id_ = 1;
    if (!Pub1ack.Contains(next_id_) && !Pub2out.Contains(next_id_)) return next_id_;
  }
  return 0;
}

// ---- the "mem" store ----

namespace {
class MemProvider : public SessionsProvider {
 public:
  std::shared_ptr<Session> New(const std::string& id) override {
    auto s = std::make_shared<Session>();
    std::unique_lock lk(mu_);
    // Replaces a session already stored under id; connections holding the old one keep it through
    // their pointer.
    st_[id] = s;
    return s;
  }
  Result<std::shared_ptr<Session>> Get(const std::string& id) override {
    std::shared_lock lk(mu_);
    auto it = st_.find(id);
    if (it == st_.end()) return Error(gofmt::Sprintf("store/Get: No session found for key %s", id));
    return it->second;
  }
  void Del(const std::string& id, const Session* only) override {
    std::unique_lock lk(mu_);
    auto it = st_.find(id);
    if (it != st_.end() && (only == nullptr || it->second.get() == only)) st_.erase(it);
  }
  void Close() override {
    std::unique_lock lk(mu_);
    st_.clear();
  }
  size_t Count() override {
    std::shared_lock lk(mu_);
    return st_.size();
  }
  size_t Persistent() override {
    std::shared_lock lk(mu_);
    size_t n = 0;
    for (auto& [id, s] : st_) n += s->CleanSession() ? 0 : 1;
    return n;
  }
  std::map<std::string, size_t> PersistentByOwner() override {
    std::shared_lock lk(mu_);
    std::map<std::string, size_t> by;
    for (auto& [id, s] : st_)
      if (!s->CleanSession()) ++by[s->Owner()];
    return by;
  }
  bool DropOfflineLongest(const std::string& owner) override {
    std::shared_ptr<Session> doomed;  // destroyed outside the lock
    std::unique_lock lk(mu_);
    auto oldest = st_.end();
    uint64_t mark = 0;
    for (auto it = st_.begin(); it != st_.end(); ++it) {
      auto& s = it->second;
      if (s->CleanSession() || (!owner.empty() && s->Owner() != owner)) continue;
      const uint64_t off = s->Offline();
      // The smallest non-zero number wins: of 7, 3 and 0, the session with 3 goes, and the one
      // with 0 is in use.
      if (off != 0 && (mark == 0 || off < mark)) {
        mark = off;
        oldest = it;
      }
    }
    if (oldest == st_.end()) return false;
    doomed = std::move(oldest->second);
    st_.erase(oldest);
    lk.unlock();
    return true;
  }

 private:
  std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<Session>> st_;
};
}  // namespace

Result<std::shared_ptr<SessionsProvider>> NewManager(const std::string& name) {
  // Process-wide and never destroyed: connection threads may still use it at exit.
  using Providers = std::map<std::string, std::shared_ptr<SessionsProvider>>;
  // The map is not changed after this, so lookups need no lock.
  static NoDestroy<Providers> providers(Providers{{"mem", std::make_shared<MemProvider>()}});
  auto it = providers->find(name);
  if (it == providers->end()) return Error(gofmt::Sprintf("session: unknown provider %q", name));
  return it->second;
}

}  // namespace vdr::broker::sessions
