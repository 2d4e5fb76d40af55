// A process-wide record replaced whole: readers take a reference to the current one,
// a writer puts a new one in its place.
//
// It stands where std::atomic<std::shared_ptr<T>> would, with load and store.
// libstdc++ 12 releases that type's internal lock with relaxed order after a load, so a
// load and a later store of the same slot are not ordered (the thread sanitizer reports
// them as a data race). A mutex held only for the copy of the pointer orders them; no
// reader or writer calls out while holding it.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace vdr::concurrent {

template <class T>
class SharedSlot {
 public:
  SharedSlot() = default;
  explicit SharedSlot(std::shared_ptr<T> value) : value_(std::move(value)) {}
  SharedSlot(const SharedSlot&) = delete;
  SharedSlot& operator=(const SharedSlot&) = delete;

  // The record in the slot (null when none was stored).
  std::shared_ptr<T> load() const {
    std::lock_guard lock(mu_);
    return value_;
  }

  // Puts `value` in the slot; the record it replaces is released outside the lock.
  void store(std::shared_ptr<T> value) {
    {
      std::lock_guard lock(mu_);
      value_.swap(value);
    }
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<T> value_;
};

}  // namespace vdr::concurrent
