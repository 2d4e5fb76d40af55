/*
 * Holds the installed hooks behind one mutex and hands out copies.
 */
#include "vodaderav/data/local_view.h"

#include <mutex>

namespace vdr::data {
namespace {
std::mutex g_mu;
LocalView g_view;
}  // namespace

void SetLocalView(LocalView view) {
  std::lock_guard lock(g_mu);
  g_view = std::move(view);
}

LocalView GetLocalView() {
  std::lock_guard lock(g_mu);
  return g_view;
}

TouchSmartFlags TouchSmartNow() {
  // The hook runs on a copy after the lock is released, so it may call GetLocalView itself without
  // deadlock.
  auto v = GetLocalView();
  return v.TouchSmart ? v.TouchSmart() : TouchSmartFlags{};
}

std::map<int64_t, clock::TimePoint> ModulesSeenNow(const std::string& address) {
  auto v = GetLocalView();
  return v.ModulesSeen ? v.ModulesSeen(address) : std::map<int64_t, clock::TimePoint>{};
}

}  // namespace vdr::data
