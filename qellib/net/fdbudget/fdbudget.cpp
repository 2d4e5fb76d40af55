#include "qellib/net/fdbudget/fdbudget.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

#include "qellib/common/qellog/qellog.h"
#include "qellib/platform/socket.h"

namespace vdr::fdbudget {
namespace {

constexpr std::size_t kUses = 6;

struct Budget {
  std::mutex mu;
  long files = 0;
  long reserve = kDefaultReserve;    // the process's own (half of it: the cloud's)
  std::array<long, kUses> held{};    // per use
  long pooled = 0;                   // of them, drawn from the pool
  std::map<std::string, long> refused;  // per site, in its current episode
};

long Limit() { return platform::OpenFileLimit() > 0 ? platform::OpenFileLimit() : 1 << 20; }

Budget& State() {
  static Budget* b = [] {
    auto* made = new Budget;  // never destroyed: listeners may outlive static destruction
    platform::RaiseOpenFileLimit();
    made->files = Limit();
    return made;
  }();
  return *b;
}

std::size_t Index(Use use) { return static_cast<std::size_t>(use); }

// Under the lock: the process's reserve (at most half the budget), a use's own reserve, the pool.
long ProcessReserve(const Budget& b) { return std::min(b.reserve, b.files / 2); }
long OwnReserve(const Budget& b, Use use) {
  switch (use) {
    case Use::kGateway: return std::min(kGatewayReserve, b.files / 16);
    case Use::kRest: return std::min(kRestReserve, b.files / 16);
    case Use::kCloud: return ProcessReserve(b) / 2;
    default: return 0;
  }
}
long PoolOf(const Budget& b) {
  return std::max(2L, b.files - ProcessReserve(b) - OwnReserve(b, Use::kGateway) - OwnReserve(b, Use::kRest));
}
long ShareOf(const Budget& b, Use use) { return OwnReserve(b, use) + PoolOf(b) / 2; }
long Pooled(const Budget& b, Use use, long held) { return std::max(0L, held - OwnReserve(b, use)); }

}  // namespace

void Configure(Settings s) {
  Budget& b = State();
  std::lock_guard lk(b.mu);
  b.files = s.files > 0 ? std::min(s.files, Limit()) : Limit();
  b.reserve = s.reserve >= 0 ? s.reserve : kDefaultReserve;
}

long Files() {
  Budget& b = State();
  std::lock_guard lk(b.mu);
  return b.files;
}

long Pool() {
  Budget& b = State();
  std::lock_guard lk(b.mu);
  return PoolOf(b);
}

long Share(Use use) {
  Budget& b = State();
  std::lock_guard lk(b.mu);
  return ShareOf(b, use);
}

long Held(Use use) {
  Budget& b = State();
  std::lock_guard lk(b.mu);
  return b.held[Index(use)];
}

bool Take(Use use, long n, bool force) {
  Budget& b = State();
  std::lock_guard lk(b.mu);
  long& held = b.held[Index(use)];
  const long more = Pooled(b, use, held + n) - Pooled(b, use, held);
  if (!force && (held + n > ShareOf(b, use) || b.pooled + more > PoolOf(b))) return false;
  held += n;
  b.pooled += more;
  return true;
}

void Give(Use use, long n) {
  Budget& b = State();
  std::lock_guard lk(b.mu);
  long& held = b.held[Index(use)];
  n = std::min(n, held);
  b.pooled -= Pooled(b, use, held) - Pooled(b, use, held - n);
  held -= n;
}

bool Admit(Use use, int fd, const std::string& site, long n) {
  Budget& b = State();
  bool ok;
  long ceiling;
  {
    std::lock_guard lk(b.mu);
    ceiling = b.files - ProcessReserve(b) / 4;
  }
  ok = fd < ceiling && Take(use, n);
  if (site.empty()) return ok;
  std::lock_guard lk(b.mu);
  auto it = b.refused.find(site);
  if (!ok) {
    if (it == b.refused.end()) {
      qellog::Warnf("%s 打开的描述符已达上限 %d，关闭新连接", site, ShareOf(b, use));
      b.refused[site] = 1;
    } else {
      ++it->second;
    }
  } else if (it != b.refused.end()) {
    qellog::Infof("%s 描述符回落，共关闭 %d 个连接", site, it->second);
    b.refused.erase(it);
  }
  return ok;
}

Hold Hold::Of(Use use, long n) { return Take(use, n) ? Adopt(use, n) : Hold(); }

Hold Hold::Adopt(Use use, long n) {
  Hold h;
  h.use_ = use;
  h.n_ = n;
  return h;
}

Hold& Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    Release();
    use_ = other.use_;
    n_ = other.n_;
    other.n_ = 0;
  }
  return *this;
}

void Hold::Release() {
  if (n_ > 0) Give(use_, n_);
  n_ = 0;
}

}  // namespace vdr::fdbudget
