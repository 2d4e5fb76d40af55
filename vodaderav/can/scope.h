// A cancellation scope for the channel tasks: cancelling a scope cancels every scope made
// under it, and wakes every task waiting on one of them. The channel tasks also sleep on
// their scope while their queue is empty; the queue's first item wakes them (Notify).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace vdr::can {

class Scope : public std::enable_shared_from_this<Scope> {
 public:
  static std::shared_ptr<Scope> Root() { return std::shared_ptr<Scope>(new Scope(nullptr)); }
  // A child, cancelled with this scope (at once when this one already is).
  std::shared_ptr<Scope> Child() {
    auto c = std::shared_ptr<Scope>(new Scope(shared_from_this()));
    std::lock_guard lk(mu_);
    if (cancelled_) {
      c->Cancel();
    } else {
      children_.push_back(c);
    }
    return c;
  }

  void Cancel() {
    std::vector<std::weak_ptr<Scope>> children;
    {
      std::lock_guard lk(mu_);
      if (cancelled_) return;
      cancelled_ = true;
      children.swap(children_);
    }
    cv_.notify_all();
    for (auto& w : children)
      if (auto c = w.lock()) c->Cancel();
  }

  bool Cancelled() const {
    std::lock_guard lk(mu_);
    return cancelled_;
  }
  // Whether the parent (not this scope itself) was cancelled.
  bool ParentCancelled() const { return parent_ && parent_->Cancelled(); }

  // Waits until `deadline` (steady time); false when the scope was cancelled.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lk(mu_);
    return !cv_.wait_until(lk, deadline, [&] { return cancelled_; });
  }

  // Waits, without a time limit, until ready() holds or the scope is cancelled; false when
  // cancelled. ready() is checked under the scope's lock, so a Notify that follows making
  // it true cannot be missed.
  template <class Ready>
  bool WaitReady(Ready&& ready) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return cancelled_ || ready(); });
    return !cancelled_;
  }

  // Wakes the tasks in WaitReady to look at their condition again.
  void Notify() {
    { std::lock_guard lk(mu_); }
    cv_.notify_all();
  }

 private:
  explicit Scope(std::shared_ptr<Scope> parent) : parent_(std::move(parent)) {}

  std::shared_ptr<Scope> parent_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool cancelled_ = false;
  std::vector<std::weak_ptr<Scope>> children_;
};

// A repeating timer on steady time: each Next waits for the following period boundary.
class Ticker {
 public:
  explicit Ticker(std::chrono::nanoseconds period)
      : period_(period), next_(std::chrono::steady_clock::now() + period) {}
  // False when the scope was cancelled.
  bool Next(Scope& scope) {
    if (!scope.WaitUntil(next_)) return false;
    next_ += period_;
    auto now = std::chrono::steady_clock::now();
    if (next_ < now) next_ = now + period_;  // a late tick does not fire a burst
    return true;
  }
  // After the task slept through some ticks: the next tick is the first one of the same
  // grid that has not passed, as if it had ticked all along.
  void Resume() {
    const auto now = std::chrono::steady_clock::now();
    if (next_ < now) next_ += ((now - next_) / period_ + 1) * period_;
  }

 private:
  std::chrono::nanoseconds period_;
  std::chrono::steady_clock::time_point next_;
};

// Paces work items at least `period` apart on steady time: a task waits for its work, then
// for its slot, and marks the moment its item went out (Went). The next slot is one period
// after that moment, so two items never go out closer than the period, however long the
// hand-over itself took. After a quiet spell the slot has long passed and the first item
// goes at once; an item that ran longer than the period (frame pauses) lets the next go
// right away.
class Pacer {
 public:
  explicit Pacer(std::chrono::nanoseconds period) : period_(period) {}
  // Waits until the next item may go out; false when the scope was cancelled.
  bool Wait(Scope& scope) { return std::chrono::steady_clock::now() >= next_ || scope.WaitUntil(next_); }
  // An item has just gone out.
  void Went() { next_ = std::chrono::steady_clock::now() + period_; }

 private:
  std::chrono::nanoseconds period_;
  std::chrono::steady_clock::time_point next_{};
};

}  // namespace vdr::can
