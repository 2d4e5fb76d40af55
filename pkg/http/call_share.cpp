#include "pkg/http/call_share.h"

#include <atomic>
#include <map>

#include "qellib/common/nodestroy/nodestroy.h"
#include "qellib/common/qellog/qellog.h"

namespace vdr::http {

CallShare::CallShare(std::string name, int limit)
    : name_(std::move(name)), limit_(limit < 1 ? 1 : limit), episode_(static_cast<size_t>(limit_)) {}

bool CallShare::TryEnter() {
  std::lock_guard lock(mu_);
  const auto a = episode_.Offer(static_cast<size_t>(running_));
  if (a.started) qellog::Infof("云端调用已满：%s 同时 %d 个，新请求答 503", name_, limit_);
  if (a.ended != 0) qellog::Infof("云端调用回落：%s 共拒绝 %d 个请求", name_, a.ended);
  if (!a.take) return false;
  ++running_;
  return true;
}

void CallShare::Leave() {
  std::lock_guard lock(mu_);
  --running_;
}

int CallShare::Running() const {
  std::lock_guard lock(mu_);
  return running_;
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
    if (!total) total = std::make_shared<CallShare>("total", g_total.load());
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
};
thread_local Request t_request;

}  // namespace

void SetCallShares(int per_peer, int total) {
  g_per_peer = per_peer < 1 ? kCallsPerPeer : per_peer;
  g_total = total < 1 ? kCallsInTotal : total;
}

RequestScope::RequestScope() {
  if (t_request.depth++ == 0) t_request = Request{1, false, {}};
}

RequestScope::~RequestScope() {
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
  auto share = all.Of(t_request.family.empty() ? peer : t_request.family + "/" + peer);
  if (!share->TryEnter()) {
    ok_ = false;
  } else if (auto total = all.Total(); !total->TryEnter()) {
    share->Leave();
    ok_ = false;
  } else {
    share_ = std::move(share);
    total_ = std::move(total);
  }
  if (!ok_) t_request.refused = true;
}

CallPlace::~CallPlace() {
  if (share_) share_->Leave();
  if (total_) total_->Leave();
}

Error CallPlace::Busy() { return Error(kCloudBusy, ErrorCode::kFull); }

}  // namespace vdr::http
