// The admission rule of a queue that a peer can flood: an item offered while the queue
// holds `limit` items is dropped. Drops are counted per episode, so that a flood is logged
// once when it starts and once when it is over (the queue back at half its limit takes an
// item again, or its consumer finds it there), never once per dropped item. Used by one producer at a time (a queue with
// several producers keeps it under a lock of its own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace vdr::query {

class DropEpisode {
 public:
  explicit DropEpisode(size_t limit) : limit_(limit) {}

  struct Admission {
    bool take;         // append the item
    bool started;      // this drop starts an episode
    uint64_t ended;    // items dropped in the episode that this item ends; 0 when none
  };
  // For one item offered to a queue holding `size` items.
  Admission Offer(size_t size) {
    if (size >= limit_) return {false, dropped_++ == 0, 0};
    if (dropped_ != 0 && size <= limit_ / 2) return {true, false, std::exchange(dropped_, 0)};
    return {true, false, 0};
  }
  // For a queue that has shrunk to `size` items: the items dropped in the episode that this
  // ends (the queue back at half its limit), or 0. A consumer calls it after each take, so
  // that a flood's end is known without waiting for the next offer.
  uint64_t Drained(size_t size) {
    if (dropped_ != 0 && size <= limit_ / 2) return std::exchange(dropped_, 0);
    return 0;
  }

 private:
  const size_t limit_;
  uint64_t dropped_ = 0;
};

}  // namespace vdr::query
