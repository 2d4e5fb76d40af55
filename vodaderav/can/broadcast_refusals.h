// Which gateway connections are in a broadcast refusal episode. A stuck gateway refuses
// every broadcast frame while its send queue is full, and a slot freed now and then lets
// one frame in between; so a refusal is logged when its episode starts, and the episode
// ends only once a write finds the queue back at half, never once per frame.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

namespace vdr::can {

class BroadcastRefusals {
 public:
  // For one broadcast write to connection `id`: whether it starts an episode (and is to be
  // logged). `drained`: the connection's queue holds at most half its depth.
  bool Starts(int64_t id, bool refused, bool drained) {
    std::lock_guard lk(mu_);
    if (refused) return ids_.insert(id).second;
    if (drained) ids_.erase(id);
    return false;
  }
  // Forgets the connections no longer bound, so the set holds at most the bound ones.
  void Keep(const std::vector<int64_t>& bound) {
    std::lock_guard lk(mu_);
    std::erase_if(ids_, [&](int64_t id) { return std::find(bound.begin(), bound.end(), id) == bound.end(); });
  }
  size_t Size() {
    std::lock_guard lk(mu_);
    return ids_.size();
  }

 private:
  std::mutex mu_;
  std::set<int64_t> ids_;
};

}  // namespace vdr::can
