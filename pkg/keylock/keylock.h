// One mutex per integer key, made the first time the key is asked for and never removed,
// so that the events of one terminal are handled one at a time while different terminals
// run in parallel. The process-wide instance is the terminals' (one key per address, at
// most 256 keys).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace vdr::keylock {

// A plain, non re-entrant mutex whose unlock without a holder is ignored rather than
// undefined. Meets Lockable, so std::lock_guard / std::unique_lock work on it.
class KeyMutex {
 public:
  void lock();
  bool try_lock();
  void unlock();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
};

class KeyLock {
 public:
  // Blocks until the key's mutex is held.
  void Lock(int64_t key);
  // Releases the key's mutex; the caller must hold it.
  void Unlock(int64_t key);
  // The key's mutex as a lock object.
  KeyMutex& KeyLocker(int64_t key);

 private:
  KeyMutex& getLock(int64_t key);

  std::shared_mutex giantLock;
  std::unordered_map<int64_t, std::unique_ptr<KeyMutex>> locks;
};

// The process-wide key lock, made once on the first call.
KeyLock& GetKeyLockIns();

}  // namespace vdr::keylock
