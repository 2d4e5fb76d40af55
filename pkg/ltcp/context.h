// A cancellation signal with key-value bindings, passed down from a server to its
// connections, their timers and their handlers.
//
// A context is a chain: each node either binds one key to a value or adds a cancel
// operation of its own. Cancelling a node cancels every context made from it; a lookup
// returns the newest binding of the key. The cancel part is the process's one
// cancellation type, clock::Scope: a cancellable node holds a child of its parent's scope.
#pragma once

#include <any>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "qellib/common/clock/scope.h"

namespace vdr::ltcp {

class Context;
using ContextPtr = std::shared_ptr<const Context>;
using CancelFunc = std::function<void()>;

class Context {
 public:
  // The root: never cancelled, holds nothing.
  static ContextPtr Background();
  // A child that is cancelled by the returned operation or with its parent.
  static ContextPtr WithCancel(const ContextPtr& parent, CancelFunc* cancel);
  // A child that binds key to value.
  static ContextPtr WithValue(const ContextPtr& parent, std::string key, std::any value);

  // The newest value bound to key; empty when none.
  std::any Value(const std::string& key) const;
  template <class T>
  T ValueOr(const std::string& key, T fallback) const {
    std::any v = Value(key);
    if (auto* p = std::any_cast<T>(&v)) return *p;
    return fallback;
  }
  bool Cancelled() const;
  // The scope cancelled with this context, for waits on the clock
  // (clock::WaitUntil(deadline, ctx.Done())); the background's is never cancelled.
  clock::Scope& Done() const;

  // Calls wake once when the context is cancelled (at once, in this thread, when it already
  // is); wake runs under the context's lock, so it must only signal. Returns a handle for
  // RemoveOnCancel, which returns only when a running wake has finished.
  uint64_t OnCancel(std::function<void()> wake) const;
  void RemoveOnCancel(uint64_t handle) const;

 private:
  Context() = default;
  ContextPtr parent_;
  std::string key_;
  std::any value_;
  std::shared_ptr<clock::Scope> cancel_;  // nearest cancellable node's scope (or none)
};

// Waits on cv (whose mutex lk holds) until pred() holds or ctx is cancelled; returns
// pred() at the end. lk is held on return.
template <class Pred>
bool WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, const Context& ctx, Pred pred) {
  while (!pred()) {
    if (ctx.Cancelled()) return false;
    std::mutex* m = lk.mutex();
    // The waker takes the queue's lock, so it cannot fire between our check and our wait.
    lk.unlock();
    uint64_t h = ctx.OnCancel([m, &cv] {
      std::lock_guard g(*m);
      cv.notify_all();
    });
    lk.lock();
    while (!pred() && !ctx.Cancelled()) cv.wait(lk);
    lk.unlock();
    ctx.RemoveOnCancel(h);
    lk.lock();
  }
  return true;
}

}  // namespace vdr::ltcp
