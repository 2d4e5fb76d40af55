#include "qellib/net/fdbudget/fdbudget.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "qellib/common/qellog/qellog.h"
#include "qellib/platform/socket.h"

namespace vdr::fdbudget {
namespace {

struct Budget {
  std::atomic<long> files{0};
  std::atomic<long> reserve{kDefaultReserve};
  std::atomic<long> http_held{0};
  std::mutex mu;
  std::map<std::string, long> refused;  // per site, in its current episode
};

Budget& State() {
  static Budget* b = [] {
    auto* made = new Budget;  // never destroyed: listeners may outlive static destruction
    platform::RaiseOpenFileLimit();
    made->files = platform::OpenFileLimit() > 0 ? platform::OpenFileLimit() : 1 << 20;
    return made;
  }();
  return *b;
}

long Reserve() {
  Budget& b = State();
  return std::min(b.reserve.load(), b.files.load() / 2);
}

}  // namespace

void Configure(Settings s) {
  Budget& b = State();
  long limit = platform::OpenFileLimit() > 0 ? platform::OpenFileLimit() : 1 << 20;
  b.files = s.files > 0 ? std::min(s.files, limit) : limit;
  b.reserve = s.reserve >= 0 ? s.reserve : kDefaultReserve;
}

long Files() { return State().files.load(); }

long HttpBudget() { return std::max(1L, (Files() - Reserve()) / 4 * 3); }

int HttpShare(int option) {
  const long half = std::max(1L, HttpBudget() / 2);
  return static_cast<int>(option <= 0 ? half : std::min<long>(option, half));
}

bool TakeHttp(bool force) {
  Budget& b = State();
  if (force) {
    ++b.http_held;
    return true;
  }
  const long cap = HttpBudget();
  for (long held = b.http_held.load(); held < cap;)
    if (b.http_held.compare_exchange_weak(held, held + 1)) return true;
  return false;
}

void GiveHttp() { --State().http_held; }

long HttpHeld() { return State().http_held.load(); }

bool Admit(int fd, const std::string& site) {
  Budget& b = State();
  const long ceiling = Files() - Reserve() / 2;
  const bool ok = fd < ceiling;
  std::lock_guard lk(b.mu);
  auto it = b.refused.find(site);
  if (!ok) {
    if (it == b.refused.end()) {
      qellog::Warnf("%s 打开的描述符已达上限 %d，关闭新连接", site, ceiling);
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

}  // namespace vdr::fdbudget
