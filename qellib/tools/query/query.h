// FIFO queues. One process-wide lock serialises Offer, Poll and Clear of every queue, not
// only of one queue. Size and IsEmpty take no lock; they may see a length that is about
// to change. A consumer that sleeps while its queue is empty is woken through
// SetOnNonEmpty instead of polling it.
#pragma once

#include <any>
#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vdr::query {

using Element = std::any;

// The one lock of every queue in the process.
std::mutex& lock();

template <class T = Element>
class Query {
 public:
  // Appends at the tail.
  void Offer(T value) {
    bool first;
    {
      std::lock_guard guard(lock());
      items_.push_back(std::move(value));
      size_.store(items_.size(), std::memory_order_release);
      first = items_.size() == 1;
    }
    if (first && on_non_empty_) on_non_empty_();
  }

  // Called, outside the lock, after every Offer that made the queue non-empty: the wake-up
  // of a consumer that waits while the queue is empty. A consumer that found the queue
  // empty and then waits is thus always woken by the next Offer. Set it before the queue
  // is shared.
  void SetOnNonEmpty(std::function<void()> fn) { on_non_empty_ = std::move(fn); }

  // Removes and returns the head; no value when the queue is empty.
  std::optional<T> Poll() {
    std::lock_guard guard(lock());
    if (items_.empty()) return std::nullopt;
    std::optional<T> head(std::move(items_.front()));
    items_.pop_front();
    size_.store(items_.size(), std::memory_order_release);
    return head;
  }

  // False when already empty; otherwise drops every element and returns true.
  bool Clear() {
    if (IsEmpty()) return false;
    std::lock_guard guard(lock());
    items_.clear();
    size_.store(0, std::memory_order_release);
    return true;
  }

  std::size_t Size() const { return size_.load(std::memory_order_acquire); }
  bool IsEmpty() const { return Size() == 0; }

 private:
  std::deque<T> items_;
  std::atomic<std::size_t> size_{0};
  std::function<void()> on_non_empty_;
};

// A new empty queue.
template <class T = Element>
std::shared_ptr<Query<T>> Create() {
  return std::make_shared<Query<T>>();
}

}  // namespace vdr::query
