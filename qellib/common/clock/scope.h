// The one cancellation type: a scope that tasks wait on and that their owner cancels.
//
// Cancelling a scope cancels every scope made under it (Child) and wakes every task
// waiting on one of them. A task also sleeps on its scope until some condition holds
// (WaitReady), woken by Notify after whoever made the condition true; and waits for a
// deadline on the installed clock (WaitUntil), so that a fake clock ends those waits by
// moving on. Other waits (a queue's condition variable) hook in with OnCancel.
//
// Lock order: a scope's lock is taken before its children's (cancellation runs down the
// tree under each lock) and before whatever an OnCancel wake or a ready() check locks;
// neither may take a scope's lock. The installed clock's own lock comes after a scope's.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "qellib/common/clock/clock.h"

namespace vdr::clock {

class Scope : public std::enable_shared_from_this<Scope> {
 public:
  static std::shared_ptr<Scope> Root();
  // A child, cancelled with this scope (at once when this one already is).
  std::shared_ptr<Scope> Child();
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  void Cancel();
  bool Cancelled() const { return cancelled_.load(); }
  // Whether the parent (not this scope itself) was cancelled.
  bool ParentCancelled() const { return parent_ && parent_->Cancelled(); }

  // Waits on the installed clock until `deadline`; false when the scope was cancelled.
  bool WaitUntil(SteadyPoint deadline) { return clock::WaitUntil(deadline, *this); }
  bool WaitUntil(TimePoint deadline) { return clock::WaitUntil(deadline, *this); }

  // Waits, without a time limit, until ready() holds or the scope is cancelled; false when
  // cancelled. ready() is checked under the scope's lock, so a Notify that follows making
  // it true cannot be missed.
  template <class Ready>
  bool WaitReady(Ready&& ready) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return cancelled_.load() || ready(); });
    return !cancelled_.load();
  }

  // Wakes the tasks waiting on this scope to look at their condition (and the clock) again.
  void Notify() {
    { std::lock_guard lk(mu_); }
    cv_.notify_all();
  }

  // Calls wake once when the scope is cancelled (at once, in this thread, when it already
  // is); wake runs under the scope's lock, so it must only signal. Returns a handle for
  // RemoveOnCancel, which returns only when a running wake has finished.
  uint64_t OnCancel(std::function<void()> wake);
  void RemoveOnCancel(uint64_t handle);

 private:
  friend class Source;
  friend class FakeClock;
  Scope() = default;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> cancelled_{false};
  std::map<uint64_t, std::function<void()>> wakes_;
  uint64_t next_wake_ = 1;
  std::shared_ptr<Scope> parent_;
  uint64_t parent_handle_ = 0;  // this scope's wake on the parent
};

}  // namespace vdr::clock
