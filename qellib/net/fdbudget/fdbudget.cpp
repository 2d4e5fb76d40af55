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
// What the uses draw from the pool, worked out from their counts: a sum kept aside would go
// wrong once Configure changes the reserves while places are held.
long PooledInAll(const Budget& b) {
  long n = 0;
  for (std::size_t u = 0; u < kUses; ++u) n += Pooled(b, static_cast<Use>(u), b.held[u]);
  return n;
}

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

namespace {
// Why a place was not taken.
enum class Short { kNone, kShare, kPool };

// Under the lock.
Short TakeLocked(Budget& b, Use use, long n, bool force) {
  long& held = b.held[Index(use)];
  const long more = Pooled(b, use, held + n) - Pooled(b, use, held);
  if (!force) {
    if (held + n > ShareOf(b, use)) return Short::kShare;
    // Only places past the use's own reserve come from the pool: one within it is taken
    // even while forced places (newcomers for connections still closing) overfill the pool.
    if (more > 0 && PooledInAll(b) + more > PoolOf(b)) return Short::kPool;
  }
  held += n;
  return Short::kNone;
}

void GiveLocked(Budget& b, Use use, long n) {
  long& held = b.held[Index(use)];
  held -= std::min(n, held);
}

// The reclaimers, and the lock held while one is asked (so that one removed is never called).
struct Reclaimers {
  std::mutex mu;
  int next = 0;
  std::map<int, Reclaimer> by_id;
};
Reclaimers& Registry() {
  static auto* r = new Reclaimers;  // never destroyed, as the budget
  return *r;
}

// Closes `n` kept-alive web connections, each of the host holding most wherever it is; how
// many it closed.
long Reclaim(long n) {
  Reclaimers& r = Registry();
  std::lock_guard lk(r.mu);
  long closed = 0;
  while (closed < n) {
    Reclaimer* best = nullptr;
    long most = 0;
    for (auto& [id, rec] : r.by_id) {
      long m = rec.most();
      if (m > most) most = m, best = &rec;
    }
    if (!best || !best->close()) break;
    ++closed;
  }
  return closed;
}
}  // namespace

bool Take(Use use, long n, bool force) {
  Budget& b = State();
  std::lock_guard lk(b.mu);
  return TakeLocked(b, use, n, force) == Short::kNone;
}

bool PoolSpent() {
  Budget& b = State();
  std::lock_guard lk(b.mu);
  return PooledInAll(b) + 1 > PoolOf(b);
}

void Give(Use use, long n) {
  Budget& b = State();
  std::lock_guard lk(b.mu);
  GiveLocked(b, use, n);
}

bool Admit(Use use, int fd, const std::string& site, long n) {
  Budget& b = State();
  Short why;
  {
    std::lock_guard lk(b.mu);
    const long ceiling = b.files - ProcessReserve(b) / 4;
    why = TakeLocked(b, use, n, false);
    if (why == Short::kNone && fd >= ceiling) {
      GiveLocked(b, use, n);
      why = Short::kPool;
    }
  }
  // The pool or the descriptors themselves ran out, not this use's share: idle web
  // connections give way, and the newcomer takes their places as they close.
  if (why == Short::kPool && Reclaim(n) == n) {
    Take(use, n, true);
    why = Short::kNone;
  }
  const bool ok = why == Short::kNone;
  if (site.empty()) return ok;
  std::lock_guard lk(b.mu);
  auto it = b.refused.find(site);
  if (!ok) {
    if (it == b.refused.end()) {
      if (why == Short::kPool) qellog::Warnf("%s 描述符池已用尽 %d，关闭新连接", site, PoolOf(b));
      else qellog::Warnf("%s 打开的描述符已达上限 %d，关闭新连接", site, ShareOf(b, use));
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

int AddReclaimer(Reclaimer r) {
  Reclaimers& reg = Registry();
  std::lock_guard lk(reg.mu);
  int id = ++reg.next;
  reg.by_id.emplace(id, std::move(r));
  return id;
}

void RemoveReclaimer(int id) {
  Reclaimers& reg = Registry();
  std::lock_guard lk(reg.mu);
  reg.by_id.erase(id);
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
