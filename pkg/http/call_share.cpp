/*
 * Limits how many cloud calls request threads make at once. RequestScope opens a per-thread record
 * of the request, CallerFamily may name a family in it, and a CallPlace built around a call takes
 * a place in the peer's share and then in the total, returning both when destroyed. A refusal
 * marks the record, so later calls of that request give up without touching a share. Each share
 * counts under its own mutex, apart from the one guarding the table of shares.
 */
#include "pkg/http/call_share.h"

#include <atomic>
#include <map>

#include "qellib/common/nodestroy/nodestroy.h"
#include "qellib/common/qellog/qellog.h"

namespace vdr::http {

// A limit of 8 gives each host 4 places; a limit of 1 would halve to 0 and is raised to 1. The
// later members are built from limit_, so it must stay declared before them.
CallShare::CallShare(std::string name, int limit, bool host_parts)
    : name_(std::move(name)),
      limit_(limit < 1 ? 1 : limit),
      host_part_(!host_parts ? limit_ : limit_ / 2 < 1 ? 1 : limit_ / 2),
      held_(limit_),
      episode_(static_cast<size_t>(limit_)) {}

bool CallShare::TryEnter(const std::string& host) {
  std::lock_guard lock(mu_);
  const auto a = episode_.Offer(static_cast<size_t>(held_.Held()));
  if (a.started) qellog::Infof("云端调用已满：%s 同时 %d 个，新请求答 503", name_, limit_);
  if (a.ended != 0) qellog::Infof("云端调用回落：%s 共拒绝 %d 个请求", name_, a.ended);
  if (!a.take) return false;
  const auto mine = static_cast<size_t>(held_.Held(host));
  auto it = host_episodes_.find(host);
  // A host below its part with no open episode skips the map, so no entry is made for it.
  if (mine >= static_cast<size_t>(host_part_) || it != host_episodes_.end()) {
    if (it == host_episodes_.end()) it = host_episodes_.try_emplace(host, static_cast<size_t>(host_part_)).first;
    const auto h = it->second.Offer(mine);
    if (h.started) qellog::Infof("云端调用已满：%s 来自 %s 同时 %d 个，该来源新请求答 503", name_, host, host_part_);
    if (!h.take) return false;
    // This may erase the entry, so the iterator must not be used afterwards.
    EndHostEpisode(host, h.ended);
  }
  // Charged only after both checks passed; a refusal leaves the counts as they were.
  held_.Charge(host, 1);
  return true;
}

void CallShare::EndHostEpisode(const std::string& host, uint64_t dropped) {
  if (dropped == 0) return;
  qellog::Infof("云端调用回落：%s 来自 %s 共拒绝 %d 个请求", name_, host, dropped);
  host_episodes_.erase(host);
}

// Must pair with one successful TryEnter for the same host. The count drops first because the
// host's episode is judged on what remains; the end of the whole share's episode is logged by a
// later TryEnter.
void CallShare::Leave(const std::string& host) {
  std::lock_guard lock(mu_);
  held_.Charge(host, -1);
  if (auto it = host_episodes_.find(host); it != host_episodes_.end())
    EndHostEpisode(host, it->second.Drained(static_cast<size_t>(held_.Held(host))));
}

int CallShare::Running() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(held_.Held());
}

int CallShare::Running(const std::string& host) const {
  std::lock_guard lock(mu_);
  return static_cast<int>(held_.Held(host));
}

namespace {

std::atomic<int> g_per_peer{kCallsPerPeer};
std::atomic<int> g_total{kCallsInTotal};

// The shares by name, made on first use and kept: their number is that of the peers the
// clients name and the families the handlers name, both fixed in code and configuration.
struct Shares {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<CallShare>> byName;
  std::shared_ptr<CallShare> total;

  std::shared_ptr<CallShare> Total() {
    std::lock_guard lock(mu);
    // Built without host parts, so one host may fill the total.
    if (!total) total = std::make_shared<CallShare>("total", g_total.load(), false);
    return total;
  }
  std::shared_ptr<CallShare> Of(const std::string& name) {
    std::lock_guard lock(mu);
    auto& s = byName[name];
    if (!s) s = std::make_shared<CallShare>(name, g_per_peer.load());
    return s;
  }
};

Shares& TheShares() {
  static NoDestroy<Shares> s;
  return *s;
}

// The request the calling thread serves.
struct Request {
  int depth = 0;
  bool refused = false;
  std::string family;
  std::string host;
};
thread_local Request t_request;

}  // namespace

void SetCallShares(int per_peer, int total) {
  g_per_peer = per_peer < 1 ? kCallsPerPeer : per_peer;
  g_total = total < 1 ? kCallsInTotal : total;
}

RequestScope::RequestScope(std::string host) {
  // Only the outermost scope writes the record. It also clears the family, so a CallerFamily has
  // to be created inside the scope.
  if (t_request.depth++ == 0) t_request = Request{1, false, {}, std::move(host)};
}

RequestScope::~RequestScope() {
  // Cleared at the outermost end, so the thread's next request does not inherit a refusal.
  if (--t_request.depth == 0) t_request = Request{};
}

bool RequestScope::Active() { return t_request.depth != 0; }

bool RequestScope::Refused() { return t_request.refused; }

void RequestScope::MarkRefused() {
  if (t_request.depth != 0) t_request.refused = true;
}

CallerFamily::CallerFamily(std::string name) : previous_(std::exchange(t_request.family, std::move(name))) {}

CallerFamily::~CallerFamily() { t_request.family = std::move(previous_); }

CallPlace::CallPlace(const std::string& peer) {
  if (t_request.depth == 0) return;
  if (t_request.refused) {
    ok_ = false;
    return;
  }
  Shares& all = TheShares();
  // Family "gate" calling peer "pay" uses the share "gate/pay"; without a family it is "pay".
  auto share = all.Of(t_request.family.empty() ? peer : t_request.family + "/" + peer);
  const std::string& host = t_request.host;
  if (!share->TryEnter(host)) {
    ok_ = false;
  } else if (auto total = all.Total(); !total->TryEnter(host)) {
    // The peer's place is already taken when the total refuses, and would stay occupied if not
    // returned here.
    share->Leave(host);
    ok_ = false;
  } else {
    // Stored only once both places are held, so the destructor releases exactly what was taken.
    share_ = std::move(share);
    total_ = std::move(total);
    host_ = host;
  }
  if (!ok_) t_request.refused = true;
}

CallPlace::~CallPlace() {
  if (share_) share_->Leave(host_);
  if (total_) total_->Leave(host_);
}

Error CallPlace::Busy() { return Error(kCloudBusy, ErrorCode::kFull); }

}  // namespace vdr::http
