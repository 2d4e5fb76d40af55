/*
 * Keeps one byte account per client address and decides whether a host may hold more. Charges land
 * in an account's atomics and reach the shared ledger under mu_ in batches, while Decide answers
 * from a cached total until the hosts come near the limit, and then asks the ledger under the
 * lock. A refusal opens a logged episode that a later give or the account's end closes. Reclaimer
 * and pressure callbacks run with mu_ released, because they may come back into these accounts.
 */
#include "qellib/net/broker/hostbytes.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "qellib/common/qellog/qellog.h"

namespace vdr::broker::service {

namespace {

struct HoldingTexts {
  const char* full;
  const char* recovered;
};
// Indexed by Holding, so the rows must stay in the enum's order.
constexpr HoldingTexts kTexts[kHoldings] = {
    {"MQTT服务 地址%s订阅已满(%d字节) 拒绝新订阅", "MQTT服务 地址%s订阅恢复 共拒绝%d个订阅"},
    {"MQTT服务 地址%s待发消息已满(%d字节) 丢弃新消息", "MQTT服务 地址%s待发消息恢复 共丢弃%d条消息"},
    {"MQTT服务 地址%s缓冲区已满(%d字节) 关闭连接", "MQTT服务 地址%s缓冲区恢复 共关闭%d个连接"},
    {"MQTT服务 地址%s会话已满(%d字节) 拒绝连接", "MQTT服务 地址%s会话恢复 共拒绝%d个连接"},
};

bool IsLoopback(const std::string& address) { return address == "127.0.0.1" || address == "::1" || address == "::1/64"; }

}  // namespace

HostBytes::HostBytes(int64_t total, int64_t loopback_reserve, int64_t floor)
    : total_(total), loopback_reserve_(loopback_reserve), ledger_(total, floor) {}

void HostBytes::SetReclaimer(Reclaimer r) {
  std::lock_guard lk(mu_);
  reclaimer_ = std::move(r);
}

void HostBytes::SetPressure(std::function<void()> p) {
  std::lock_guard lk(mu_);
  pressure_ = std::move(p);
}

// Needs this object to be owned by a shared_ptr, since each account keeps its owner alive. The map
// holds only weak references, so an expired slot gets a new account.
std::shared_ptr<HostBytes::Account> HostBytes::For(const std::string& address) {
  std::lock_guard lk(mu_);
  auto& slot = accounts_[address];
  if (auto a = slot.lock()) return a;
  auto a = std::make_shared<Account>(shared_from_this(), address);
  slot = a;
  return a;
}

HostBytes::Account::Account(std::shared_ptr<HostBytes> owner, std::string address)
    : owner_(std::move(owner)), address_(std::move(address)), service_(address_.empty()), loopback_(IsLoopback(address_)) {}

// Zeroing held_ first makes the flush return whatever was still charged. The map entry is erased
// only if expired: For may already have put a new account for this address there.
HostBytes::Account::~Account() {
  held_.store(0);
  std::lock_guard lk(owner_->mu_);
  FlushLocked();
  owner_->EndEpisodesLocked(address_, true);
  auto it = owner_->accounts_.find(address_);
  if (it != owner_->accounts_.end() && it->second.expired()) owner_->accounts_.erase(it);
}

// With a 32 MiB reserve, a loopback account holding 40 MiB counts as 8 MiB, and one holding 20 MiB
// as nothing.
int64_t HostBytes::Account::Counted(int64_t held) const {
  if (service_) return 0;
  if (loopback_) held -= owner_->loopback_reserve_;
  return std::max<int64_t>(0, held);
}

void HostBytes::Account::FlushLocked() {
  // Cleared before held_ is read, so a charge arriving in between stays pending instead of being
  // forgotten.
  pending_.store(0);
  const int64_t now = held_.load();
  owner_->ledger_.Charge(address_, Counted(now) - Counted(flushed_));
  flushed_ = now;
  owner_->approx_held_.store(owner_->ledger_.Held());
}

void HostBytes::Account::Charge(int64_t delta) {
  if (delta == 0) return;
  const int64_t held = held_.fetch_add(delta) + delta;
  const int64_t pending = pending_.fetch_add(delta) + delta;
  // Stays off the lock below one step, except when the account falls to zero or gives bytes back
  // during an episode, which may now be over.
  if (pending < kChargeStep && pending > -kChargeStep && held != 0 && !(delta < 0 && episode_.load())) return;
  std::lock_guard lk(owner_->mu_);
  FlushLocked();
  if (delta < 0 && episode_.load() && owner_->EndEpisodesLocked(address_, false)) episode_.store(false);
}

bool HostBytes::Account::Take(int64_t n, Holding kind) { return owner_->Decide(*this, n, kind, true); }
bool HostBytes::Account::Admit(int64_t n, Holding kind) { return owner_->Decide(*this, n, kind, false); }
bool HostBytes::Account::TryTake(int64_t n) { return owner_->Decide(*this, n, Holding::kBuffers, true, false); }

bool HostBytes::Decide(Account& a, int64_t n, Holding kind, bool take, bool count) {
  if (n <= 0) return true;
  auto ok = [&] {
    if (take) a.Charge(n);
    return true;
  };
  const int64_t held = a.held_.load();
  // The growth in counted bytes, not n itself: zero for the service and for loopback within its
  // reserve.
  const int64_t more = a.Counted(held + n) - a.Counted(held);
  if (more <= 0) return ok();
  if (approx_held_.load() + more > total_ / 4 * 3) {
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch()).count();
    int64_t last = pressed_at_.load();
    // The exchange lets one thread make the call when several pass the 100 ms check together.
    if (now - last >= 100'000'000 && pressed_at_.compare_exchange_strong(last, now)) {
      std::function<void()> press;
      {
        std::lock_guard lk(mu_);
        press = pressure_;
      }
      if (press) press();
    }
  }
  // Far from the total: no lock (the ledger lags each account by less than a step).
  if (approx_held_.load() + more + kChargeStep <= total_) return ok();
  std::string from;
  int64_t shortfall = 0;
  Reclaimer reclaim;
  {
    std::lock_guard lk(mu_);
    // The ledger must see this host's pending bytes before it judges the request.
    a.FlushLocked();
    const auto v = ledger_.Ask(a.address_, more);
    if (v.kind == hostshare::Verdict::Kind::kRefuse) {
      if (!count) return false;
      auto& ep = episodes_[a.address_];
      a.episode_.store(true);
      // Only the first refusal of a kind logs here; five refusals give one line now and a count of
      // 5 at recovery.
      if (ep.refused[static_cast<int>(kind)]++ == 0)
        qellog::Warnf(kTexts[static_cast<int>(kind)].full, a.address_, ledger_.FairShare(a.address_));
      return false;
    }
    if (v.kind == hostshare::Verdict::Kind::kTakeFrom) {
      from = v.from;
      shortfall = v.shortfall;
      reclaim = reclaimer_;
    }
  }
  // The request is granted however much the reclaimer frees.
  if (reclaim) reclaim(from, shortfall);
  return ok();
}

bool HostBytes::EndEpisodesLocked(const std::string& address, bool gone) {
  auto it = episodes_.find(address);
  if (it == episodes_.end()) return true;
  // With a fair share of 64 KiB, the episode lasts until the host is down to 32 KiB; the gap keeps
  // a host at its limit from logging repeatedly.
  if (!gone && ledger_.Held(address) > ledger_.FairShare(address) / 2) return false;
  for (int k = 0; k < kHoldings; ++k)
    if (it->second.refused[k] != 0) qellog::Warnf(kTexts[k].recovered, address, it->second.refused[k]);
  episodes_.erase(it);
  return true;
}

int64_t HostBytes::Held() {
  // Declared before the guard so it is destroyed after it: ~Account locks mu_ and would deadlock
  // here.
  std::vector<std::shared_ptr<Account>> held;  // let go after the lock: one may be the last
  std::lock_guard lk(mu_);
  for (auto& [address, weak] : accounts_)
    if (auto a = weak.lock()) held.push_back(std::move(a));
  for (auto& a : held) a->FlushLocked();
  return ledger_.Held();
}

int64_t HostBytes::Held(const std::string& address) {
  std::shared_ptr<Account> a;  // let go after the lock
  std::lock_guard lk(mu_);
  if (auto it = accounts_.find(address); it != accounts_.end()) a = it->second.lock();
  if (a) a->FlushLocked();
  return ledger_.Held(address);
}

int64_t HostBytes::FairShare(const std::string& address) {
  std::lock_guard lk(mu_);
  return ledger_.FairShare(address);
}

}  // namespace vdr::broker::service
