// The one way to hold a process-wide object that is never destroyed.
//
// Pool, wheel, channel and connection threads are not joined at exit: they may still read
// a table while the exit handlers run. A table held in NoDestroy<T> is built in place on
// first use (or at static initialisation) and its destructor never runs, so such a read
// finds it whole. The holder itself is trivially destructible, so the compiler registers
// no exit handler for it.
//
//   static NoDestroy<Registry> r;              // in a function: built on first call
//   return *r;
//
//   inline NoDestroy<ConcurrentMap<K, V>> kRoomsHolder;   // a table named in a header
//   inline ConcurrentMap<K, V>& Rooms = *kRoomsHolder;
#pragma once

#include <new>
#include <type_traits>
#include <utility>

namespace vdr {

template <class T>
class NoDestroy {
 public:
  template <class... Args>
  explicit NoDestroy(Args&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  NoDestroy(const NoDestroy&) = delete;
  NoDestroy& operator=(const NoDestroy&) = delete;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
  const T& get() const { return *std::launder(reinterpret_cast<const T*>(storage_)); }
  T& operator*() { return get(); }
  const T& operator*() const { return get(); }
  T* operator->() { return &get(); }
  const T* operator->() const { return &get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace vdr
