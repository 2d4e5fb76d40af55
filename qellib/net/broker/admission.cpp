#include "qellib/net/broker/admission.h"

#include <algorithm>
#include <chrono>

#include "qellib/common/nodestroy/nodestroy.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/platform/socket.h"

namespace vdr::broker::service {

namespace {
// The first refusal of an episode is logged, and its count when the episode ends.
bool Refuse(uint64_t& refused) { return refused++ == 0; }
}  // namespace

std::string HostOf(const std::string& remote) {
  if (!remote.empty() && remote.front() == '[') {
    auto close = remote.find(']');
    if (close != std::string::npos) return remote.substr(1, close - 1);
  }
  auto colon = remote.rfind(':');
  if (colon == std::string::npos) return remote;
  // A bare IPv6 address has more than one colon and no port.
  if (remote.find(':') != colon) return remote;
  return remote.substr(0, colon);
}

std::string AddressGroup(const std::string& remote) { return platform::HostNetwork(HostOf(remote)); }

// ---- tickets ----

void Ticket::Watch(std::function<bool()> sent) {
  std::lock_guard lk(owner_->mu_);
  if (!released_) sent_ = std::move(sent);
}

void Ticket::OnEvict(std::function<void()> evict) {
  bool now = false;
  {
    std::lock_guard lk(owner_->mu_);
    if (evicted_) {
      now = true;
    } else if (!released_) {
      evict_ = std::move(evict);
    }
  }
  if (now) evict();
}

void Ticket::Connected() {
  std::lock_guard lk(owner_->mu_);
  if (released_) return;
  owner_->StopWaiting(*this);
}

void Ticket::Release() {
  {
    std::lock_guard lk(owner_->mu_);
    if (released_) return;
    released_ = true;
    owner_->StopWaiting(*this);
    evict_ = nullptr;
  }
  owner_->Left(address_);
}

// ---- admission ----

Admission::Admission(AdmissionLimits limits) : limits_(limits), open_ledger_(limits.cap) {}

int Admission::Open() const {
  std::lock_guard lk(mu_);
  return open_;
}

int Admission::Connecting() const {
  std::lock_guard lk(mu_);
  return connecting_;
}

void Admission::StopWaiting(Ticket& t) {
  if (!t.connecting_) return;
  t.connecting_ = false;
  waiting_.erase(t.waiting_);
  --connecting_;
  auto it = addresses_.find(t.address_);
  if (it != addresses_.end()) --it->second.connecting;
}

bool Admission::EvictOldest(const std::string& address) {
  std::string from = address;
  if (from.empty()) {
    int most = 0;
    for (const auto& [host, a] : addresses_)
      if (a.connecting > most) {
        most = a.connecting;
        from = host;
      }
  }
  // The longest-waiting of the address's sockets that has sent nothing for a second, or else
  // the longest-waiting one that has sent part of its CONNECT and no more for as long; when
  // there is neither (a storm that the loops have yet to read), nobody goes. The second is not
  // shorter: in a storm the kernel drops the first segments of clients its accept queue has
  // no room for, and their CONNECT comes with a retransmission hundreds of milliseconds after
  // the accept.
  constexpr int kLooked = 64;
  constexpr auto kSilentAfter = std::chrono::seconds(1);
  constexpr auto kStalledAfter = std::chrono::seconds(1);
  const auto now = std::chrono::steady_clock::now();
  Ticket *silent = nullptr, *stalled = nullptr;
  int looked = 0;
  for (Ticket* t : waiting_) {
    if (t->address_ != from) continue;
    if (now - t->since_ < kSilentAfter) break;  // the rest are younger still
    if (!t->sent_ || !t->sent_()) {
      silent = t;
      break;
    }
    if (stalled == nullptr && now - t->since_ >= kStalledAfter) stalled = t;
    if (++looked == kLooked) break;
  }
  Ticket* victim = silent != nullptr ? silent : stalled;
  if (victim == nullptr) return false;
  // Its place is free at once: the socket is on its way out.
  StopWaiting(*victim);
  victim->evicted_ = true;
  victim->released_ = true;
  victim->sent_ = nullptr;
  if (victim->evict_) std::exchange(victim->evict_, nullptr)();
  LeftLocked(victim->address_);
  return true;
}

std::shared_ptr<Ticket> Admission::Admit(const std::string& remote) {
  const std::string host = AddressGroup(remote);
  std::lock_guard lk(mu_);
  // Episodes end once their count is back at half the bound.
  if (full_.refused != 0 && open_ <= limits_.cap / 2) {
    qellog::Warnf("MQTT服务 连接数恢复 共拒绝%d个连接", full_.refused);
    full_.refused = 0;
  }
  if (connecting_full_.refused != 0 && connecting_ <= limits_.connecting / 2) {
    qellog::Warnf("MQTT服务 未登录连接数恢复 共关闭%d个连接", connecting_full_.refused);
    connecting_full_.refused = 0;
  }
  // A silent socket never keeps a newcomer out: at a bound one of them makes room. The
  // episode is the process's (`from` "") or the address's, looked up after the eviction,
  // which may have dropped the address's entry.
  auto evicted = [&](const std::string& from, const char* line, const std::string& who, int bound) {
    if (!EvictOldest(from)) return false;
    Episode& episode = from.empty() ? connecting_full_ : addresses_[from].connecting_full;
    if (Refuse(episode.refused)) {
      if (who.empty()) qellog::Warnf(line, bound);
      else qellog::Warnf(line, who, bound);
    }
    return true;
  };
  const char* kFull = "MQTT服务 未登录连接数已满(%d个) 关闭等待最久的连接";
  const char* kAddressFull = "MQTT服务 地址%s未登录连接数已满(%d个) 关闭等待最久的连接";
  std::string give_way;  // the host whose longest-idle connection makes room
  {
    auto& a = addresses_[host];
    if (a.full.refused != 0 && open_ledger_.Held(host) <= open_ledger_.FairShare(host) / 2) {
      qellog::Warnf("MQTT服务 地址%s连接数恢复 共拒绝%d个连接", host, a.full.refused);
      a.full.refused = 0;
    }
    if (a.connecting_full.refused != 0 && a.connecting <= ConnectingShare(host) / 2) {
      qellog::Warnf("MQTT服务 地址%s未登录连接数恢复 共关闭%d个连接", host, a.connecting_full.refused);
      a.connecting_full.refused = 0;
    }
    const int64_t more = Counted(host, a.open + 1) - Counted(host, a.open);
    const auto v = more == 0 ? hostshare::Verdict{hostshare::Verdict::Kind::kTake, {}, 0} : open_ledger_.Ask(host, more);
    if (v.kind == hostshare::Verdict::Kind::kTakeFrom) {
      // Within its fair share at the cap: the host furthest above its own makes room, with a
      // socket still waiting for its CONNECT, else with its longest-idle connection.
      if (!EvictOldest(v.from)) give_way = v.from;
    } else if (v.kind == hostshare::Verdict::Kind::kRefuse &&
               !evicted(host, kAddressFull, host, ConnectingShare(host))) {
      // Past its share (or nobody above theirs), and none of its own waiting sockets may go.
      auto& b = addresses_[host];
      // Its share below the cap: the host's episode; a lone host's share is the cap itself.
      const bool past_share = open_ledger_.Held(host) + more > open_ledger_.FairShare(host) &&
                              open_ledger_.FairShare(host) < limits_.cap;
      if (past_share && Refuse(b.full.refused))
        qellog::Warnf("MQTT服务 地址%s连接数已满(%d个) 关闭新连接", host, open_ledger_.FairShare(host));
      if (!past_share && Refuse(full_.refused)) qellog::Warnf("MQTT服务 连接数已满(%d个) 关闭新连接", limits_.cap);
      if (b.open == 0) addresses_.erase(host);
      return nullptr;
    }
  }
  // Past a budget of sockets waiting for CONNECT, the longest-waiting silent one makes room.
  // (An eviction may have dropped the address's entry: it is looked up again.)
  if (addresses_[host].connecting >= ConnectingShare(host))
    (void)evicted(host, kAddressFull, host, ConnectingShare(host));
  else if (connecting_ >= limits_.connecting)
    (void)evicted("", kFull, "", limits_.connecting);
  auto& a = addresses_[host];
  open_ledger_.Charge(host, Counted(host, a.open + 1) - Counted(host, a.open));
  ++open_;
  ++connecting_;
  ++a.open;
  ++a.connecting;
  auto t = std::make_shared<Ticket>(shared_from_this(), host);
  t->waiting_ = waiting_.insert(waiting_.end(), t.get());
  if (!give_way.empty() && give_way_) give_way_(give_way);
  return t;
}

int64_t Admission::Counted(const std::string& host, int open) const {
  const bool loopback = host == "127.0.0.1" || host == "::1/64" || host == "::1";
  return loopback ? std::max(0, open - kLoopbackConnections) : open;
}

int Admission::ConnectingShare(const std::string& host) const {
  // The sockets waiting for CONNECT in the same proportion as the host's fair share of the
  // open ones.
  return std::max(1, static_cast<int>(static_cast<int64_t>(limits_.connecting) * open_ledger_.FairShare(host) /
                                      std::max(1, limits_.cap)));
}

void Admission::SetGiveWay(std::function<void(const std::string&)> give_way) {
  std::lock_guard lk(mu_);
  give_way_ = std::move(give_way);
}

void Admission::Left(const std::string& address) {
  std::lock_guard lk(mu_);
  LeftLocked(address);
}

void Admission::LeftLocked(const std::string& address) {
  --open_;
  auto it = addresses_.find(address);
  if (it == addresses_.end()) return;
  open_ledger_.Charge(address, Counted(address, it->second.open - 1) - Counted(address, it->second.open));
  if (--it->second.open > 0) return;
  if (it->second.full.refused != 0)
    qellog::Warnf("MQTT服务 地址%s连接数恢复 共拒绝%d个连接", address, it->second.full.refused);
  if (it->second.connecting_full.refused != 0)
    qellog::Warnf("MQTT服务 地址%s未登录连接数恢复 共关闭%d个连接", address, it->second.connecting_full.refused);
  addresses_.erase(it);
}

// ---- bridged connections ----

namespace {
struct Bridged {
  std::mutex mu;
  uint64_t last = 0;
  // The bridge's own end -> the naming that holds it and the websocket's peer.
  std::map<std::string, std::pair<uint64_t, std::string>> peers;
};
Bridged& BridgedTable() {
  static NoDestroy<Bridged> t;  // used by connections' threads up to the process's end
  return *t;
}
}  // namespace

std::shared_ptr<void> NameBridgedConnection(const std::string& local, const std::string& peer) {
  uint64_t mine;
  {
    std::lock_guard lk(BridgedTable().mu);
    mine = ++BridgedTable().last;
    BridgedTable().peers[local] = {mine, peer};
  }
  // A later bridge may have the same port by then: only this naming goes.
  return std::shared_ptr<void>(nullptr, [local, mine](void*) {
    std::lock_guard lk(BridgedTable().mu);
    auto it = BridgedTable().peers.find(local);
    if (it != BridgedTable().peers.end() && it->second.first == mine) BridgedTable().peers.erase(it);
  });
}

std::optional<std::string> BridgedPeer(const std::string& remote) {
  std::lock_guard lk(BridgedTable().mu);
  auto it = BridgedTable().peers.find(remote);
  if (it == BridgedTable().peers.end()) return std::nullopt;
  return it->second.second;
}

}  // namespace vdr::broker::service
