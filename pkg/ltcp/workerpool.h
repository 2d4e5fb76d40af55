// The fixed pool of workers that runs message handlers and timer callbacks. Jobs of one
// key always go to the same worker, so they run in the order they were put.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "pkg/ltcp/chan.h"
#include "qellib/common/result/result.h"

namespace vdr::ltcp {

// A key type of its own for the worker pool.
class Hashable {
 public:
  virtual ~Hashable() = default;
  virtual int32_t HashCode() const = 0;
};

// 32-bit FNV-1a.
uint32_t Fnv1a(const uint8_t* data, size_t n);

// The hash of a key: FNV-1a over its bytes, least significant first, at the key's own width
// (1 byte for a flag or 8-bit integer, 2, 4 or 8 for wider ones), the bytes of a text, or the
// 4 bytes of HashCode(). Other key types do not compile.
template <class K>
uint32_t HashKey(const K& key) {
  using D = std::remove_cvref_t<K>;
  if constexpr (std::is_integral_v<D>) {
    uint8_t b[sizeof(D)];
    auto u = static_cast<std::make_unsigned_t<std::conditional_t<std::is_same_v<D, bool>, uint8_t, D>>>(key);
    for (size_t i = 0; i < sizeof(D); ++i) b[i] = static_cast<uint8_t>(u >> (8 * i));
    return Fnv1a(b, sizeof(D));
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    std::string_view s(key);
    return Fnv1a(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  } else {
    static_assert(std::is_base_of_v<Hashable, D>, "key not hashable");
    return HashKey(key.HashCode());
  }
}

using Job = std::function<void()>;

class WorkerPool {
 public:
  static constexpr size_t kQueueDepth = 1024;

  // A count below 1 becomes 20.
  explicit WorkerPool(int count);
  // Fires the close signal; workers end at their next wait (queued jobs may stay unrun).
  ~WorkerPool();

  template <class K>
  Status Put(const K& key, Job job) {
    return PutHashed(HashKey(key), std::move(job));
  }
  // The worker is hash AND (size - 1): with 20 workers only 0-3 and 16-19 get jobs.
  Status PutHashed(uint32_t hash, Job job);
  size_t WorkerIndex(uint32_t hash) const { return hash & (workers_.size() - 1); }
  void Close();
  size_t Size() const { return workers_.size(); }

 private:
  struct Worker;
  ContextPtr close_ctx_;
  CancelFunc close_;
  std::vector<std::shared_ptr<Worker>> workers_;
};

// The pool the connections use; every new server makes it anew.
std::shared_ptr<WorkerPool> GlobalWorkerPool();
void SetGlobalWorkerPool(std::shared_ptr<WorkerPool> pool);

}  // namespace vdr::ltcp
