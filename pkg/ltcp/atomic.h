// A 64-bit signed counter whose operations are all atomic (ids of connections and timers).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace vdr::ltcp {

// The GetAnd forms return the value before the change and the AndGet forms the value after it:
// from 5, GetAndIncrement returns 5 and IncrementAndGet returns 6, and both leave 6.
class AtomicInt64 {
 public:
  explicit AtomicInt64(int64_t v = 0) : v_(v) {}
  int64_t Get() const { return v_.load(); }
  void Set(int64_t v) { v_.store(v); }
  int64_t GetAndSet(int64_t v) { return v_.exchange(v); }
  // Stores desired only when the value equals expected; on failure the value found is not reported
  // back.
  bool CompareAndSet(int64_t expected, int64_t desired) { return v_.compare_exchange_strong(expected, desired); }
  int64_t GetAndIncrement() { return v_.fetch_add(1); }
  int64_t GetAndDecrement() { return v_.fetch_sub(1); }
  int64_t GetAndAdd(int64_t d) { return v_.fetch_add(d); }
  int64_t IncrementAndGet() { return v_.fetch_add(1) + 1; }
  int64_t DecrementAndGet() { return v_.fetch_sub(1) - 1; }
  int64_t AddAndGet(int64_t d) { return v_.fetch_add(d) + d; }
  std::string String() const { return std::to_string(Get()); }

 private:
  std::atomic<int64_t> v_;
};

}  // namespace vdr::ltcp
