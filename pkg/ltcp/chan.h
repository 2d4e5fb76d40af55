// A bounded queue between tasks, in the manner of a buffered channel: putting may refuse
// (full or closed) or wait, taking waits until an item comes, the queue is closed or a
// context is cancelled.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "pkg/ltcp/context.h"

namespace vdr::ltcp {

enum class PutResult { Ok, Full, Closed };

template <class T>
class Chan {
 public:
  explicit Chan(size_t capacity) : cap_(capacity) {}

  PutResult TryPut(T v) {
    std::lock_guard lk(mu_);
    if (closed_) return PutResult::Closed;
    if (q_.size() >= cap_) return PutResult::Full;
    q_.push_back(std::move(v));
    cv_.notify_all();
    return PutResult::Ok;
  }

  // Waits while full; Closed when the queue closes or ctx is cancelled first.
  PutResult Put(T v, const Context& ctx) {
    std::unique_lock lk(mu_);
    if (!WaitUntil(lk, cv_, ctx, [&] { return closed_ || q_.size() < cap_; }) || closed_) return PutResult::Closed;
    q_.push_back(std::move(v));
    cv_.notify_all();
    return PutResult::Ok;
  }

  // Waits for an item; nothing when ctx is cancelled or the queue is closed and empty.
  std::optional<T> Take(const Context& ctx) {
    std::unique_lock lk(mu_);
    if (!WaitUntil(lk, cv_, ctx, [&] { return closed_ || !q_.empty(); }) || q_.empty()) return std::nullopt;
    return PopLocked();
  }

  std::optional<T> TryTake() {
    std::lock_guard lk(mu_);
    if (q_.empty()) return std::nullopt;
    return PopLocked();
  }

  void Close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  size_t Size() const {
    std::lock_guard lk(mu_);
    return q_.size();
  }

 private:
  std::optional<T> PopLocked() {
    std::optional<T> v(std::move(q_.front()));
    q_.pop_front();
    cv_.notify_all();
    return v;
  }

  const size_t cap_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> q_;
  bool closed_ = false;
};

}  // namespace vdr::ltcp
