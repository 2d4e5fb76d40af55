/*
 * Gives callers of the same integer key one mutex to wait on, found or made under giantLock. The
 * map holds pointers and drops no entry, so a returned reference stays valid while the map grows.
 */
#include "pkg/keylock/keylock.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::keylock {

void KeyMutex::lock() {
  std::unique_lock guard(mu_);
  cv_.wait(guard, [&] { return !held_; });
  held_ = true;
}

bool KeyMutex::try_lock() {
  std::lock_guard guard(mu_);
  if (held_) return false;
  held_ = true;
  return true;
}

void KeyMutex::unlock() {
  {
    std::lock_guard guard(mu_);
    if (!held_) return;
    held_ = false;
  }
  cv_.notify_one();
}

KeyMutex& KeyLock::getLock(int64_t key) {
  {
    std::shared_lock read(giantLock);
    auto it = locks.find(key);
    // giantLock is let go before the caller locks the key, so waiting on one key does not block
    // others.
    if (it != locks.end()) return *it->second;
  }
  std::unique_lock write(giantLock);
  auto& slot = locks[key];  // another task may have made it meanwhile
  if (!slot) slot = std::make_unique<KeyMutex>();
  return *slot;
}

void KeyLock::Lock(int64_t key) { getLock(key).lock(); }

void KeyLock::Unlock(int64_t key) { getLock(key).unlock(); }

KeyMutex& KeyLock::KeyLocker(int64_t key) { return getLock(key); }

KeyLock& GetKeyLockIns() {
  static NoDestroy<KeyLock> ins;  // locks may be held at exit
  return *ins;
}

}  // namespace vdr::keylock
