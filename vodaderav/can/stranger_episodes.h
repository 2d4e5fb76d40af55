// Connections to the gateway ports from addresses that match no configured channel, as the
// log tells of them. A peer that dials again and again (or from many addresses) must not
// write a line per connection: the first connection of an address starts that address's
// episode and is the one whose refusal is written; the episode ends once the address has
// not connected for kStrangerQuiet, or has lasted kStrangerEpisode (a peer that never stops
// is told of again), and is then written with its count of connections. At most
// kStrangerAddresses addresses have episodes of their own at a time; the connections of
// every other address meanwhile share one episode, written once when it starts and once
// with its count when it ends. Not locked: its owner holds it under a lock of its own.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qellib/common/clock/clock.h"

namespace vdr::can {

inline constexpr auto kStrangerQuiet = std::chrono::seconds(60);
inline constexpr auto kStrangerEpisode = std::chrono::hours(1);
inline constexpr size_t kStrangerAddresses = 64;

class StrangerEpisodes {
 public:
  enum class Line {
    kNone,     // within an episode: nothing is written
    kRefusal,  // the first of its address's episode: its refusal is written
    kOthers,   // starts the shared episode of the addresses past the table's room
  };
  // One refused connection from `ip` at `now`.
  Line Connected(const std::string& ip, clock::SteadyPoint now) {
    if (auto it = open_.find(ip); it != open_.end()) {
      it->second.Add(now);
      return Line::kNone;
    }
    if (open_.size() < kStrangerAddresses) {
      open_.emplace(ip, Episode(now));
      return Line::kRefusal;
    }
    if (others_) {
      others_->Add(now);
      return Line::kNone;
    }
    others_.emplace(now);
    return Line::kOthers;
  }

  struct Ended {
    std::string ip;  // empty: the shared episode of the other addresses
    uint64_t count;  // connections in the episode
  };
  // Ends the episodes that are over by `now` and tells of them.
  std::vector<Ended> End(clock::SteadyPoint now) {
    std::vector<Ended> out;
    for (auto it = open_.begin(); it != open_.end();) {
      if (!it->second.Over(now)) {
        ++it;
        continue;
      }
      out.push_back({it->first, it->second.count});
      it = open_.erase(it);
    }
    if (others_ && others_->Over(now)) {
      out.push_back({"", others_->count});
      others_.reset();
    }
    return out;
  }

  // When the next open episode ends unless its address connects again; none when none is open.
  std::optional<clock::SteadyPoint> NextEnd() const {
    std::optional<clock::SteadyPoint> next;
    auto take = [&](const Episode& e) {
      if (!next || e.Deadline() < *next) next = e.Deadline();
    };
    for (const auto& [ip, e] : open_) take(e);
    if (others_) take(*others_);
    return next;
  }

 private:
  struct Episode {
    explicit Episode(clock::SteadyPoint now) : started(now), last(now) {}
    void Add(clock::SteadyPoint now) {
      ++count;
      if (now > last) last = now;
    }
    clock::SteadyPoint Deadline() const { return std::min(last + kStrangerQuiet, started + kStrangerEpisode); }
    bool Over(clock::SteadyPoint now) const { return now >= Deadline(); }
    clock::SteadyPoint started, last;
    uint64_t count = 1;
  };
  std::map<std::string, Episode> open_;
  std::optional<Episode> others_;
};

}  // namespace vdr::can
