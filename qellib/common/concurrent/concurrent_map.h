// A concurrent map for process-wide tables (base data, channels, send queues).
//
// Values are replaced whole and handed out as copies. A change that depends on the old
// value goes through Update, which runs load-change-store under the map's lock, so two
// writers of the same key (a refresh and a live update) never lose each other's fields.
// Scans work on a copy taken under the lock: the callback may use any other map.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace vdr::concurrent {

template <class K, class V>
class ConcurrentMap {
 public:
  // A copy of the value under `key`, or nothing.
  std::optional<V> Load(const K& key) const {
    std::shared_lock lock(mu_);
    auto it = m_.find(key);
    if (it == m_.end()) return std::nullopt;
    return it->second;
  }

  bool Contains(const K& key) const {
    std::shared_lock lock(mu_);
    return m_.count(key) != 0;
  }

  void Store(const K& key, V value) {
    std::unique_lock lock(mu_);
    m_.insert_or_assign(key, std::move(value));
  }

  // Atomic read-modify-write of one key. `change` receives the current value (empty when
  // the key is absent) and may set, change or reset it; the result is stored (or the key
  // removed when reset). `change` must not call back into this map.
  void Update(const K& key, const std::function<void(std::optional<V>&)>& change) {
    std::unique_lock lock(mu_);
    auto it = m_.find(key);
    std::optional<V> cur;
    if (it != m_.end()) cur = it->second;
    change(cur);
    if (cur) {
      if (it != m_.end())
        it->second = std::move(*cur);
      else
        m_.emplace(key, std::move(*cur));
    } else if (it != m_.end()) {
      m_.erase(it);
    }
  }

  // Changes the value only when the key is present; answers whether it was.
  bool UpdateIfPresent(const K& key, const std::function<void(V&)>& change) {
    std::unique_lock lock(mu_);
    auto it = m_.find(key);
    if (it == m_.end()) return false;
    V copy = it->second;
    change(copy);
    it->second = std::move(copy);
    return true;
  }

  bool Delete(const K& key) {
    std::unique_lock lock(mu_);
    return m_.erase(key) != 0;
  }

  // Copies of all entries, in key order.
  std::vector<std::pair<K, V>> Snapshot() const {
    std::shared_lock lock(mu_);
    return std::vector<std::pair<K, V>>(m_.begin(), m_.end());
  }

  std::vector<V> Values() const {
    std::shared_lock lock(mu_);
    std::vector<V> out;
    out.reserve(m_.size());
    for (const auto& [k, v] : m_) out.push_back(v);
    return out;
  }

  // Visits a copy of the entries in key order until `visit` answers false.
  void Range(const std::function<bool(const K&, const V&)>& visit) const {
    for (const auto& [k, v] : Snapshot())
      if (!visit(k, v)) return;
  }

  size_t Size() const {
    std::shared_lock lock(mu_);
    return m_.size();
  }

  // Replaces every entry in one step (readers see the old or the new set, never a mix).
  void ReplaceAll(std::map<K, V> entries) {
    std::unique_lock lock(mu_);
    m_.swap(entries);
  }

  // Empties the map (start-up and tests only; the service never removes entries).
  void Clear() {
    std::unique_lock lock(mu_);
    m_.clear();
  }

 private:
  mutable std::shared_mutex mu_;
  std::map<K, V> m_;
};

}  // namespace vdr::concurrent
