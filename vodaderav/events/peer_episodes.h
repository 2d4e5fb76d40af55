// What a peer does again and again, as the log tells of it. A peer that repeats something
// that writes lines (dials from an unconfigured address, connects and leaves without a
// record, re-dials and takes its channel over, sends from an unregistered terminal address,
// answers presence probes nobody sent) must not write those lines every time: the first
// occurrence starts the episode of that peer and kind and is the one written; the episode
// ends once the peer has not repeated it for kRepeatQuiet, or has lasted kRepeatEpisode (a
// peer that never stops is told of again), and is then written with its count. At most
// kRepeatPeers peers of one kind have episodes of their own at a time; every other peer's
// occurrences of that kind meanwhile share one episode, written once when it starts and
// once with its count when it ends. Not locked: its owner holds it under a lock of its own.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qellib/common/clock/clock.h"

namespace vdr::events {

inline constexpr auto kRepeatQuiet = std::chrono::seconds(60);
inline constexpr auto kRepeatEpisode = std::chrono::hours(1);
inline constexpr size_t kRepeatPeers = 64;

// The kinds of repetition; each has lines of its own (PeerEpisodeLog).
enum class Repeat : size_t {
  kStranger,      // a connection from an address that matches no configured channel
  kSilent,        // a configured gateway's connection that closed without a record
  kRedial,        // a connection that took its gateway channel (again)
  kUnregistered,  // a message from a terminal address that is not registered
  kPresence,      // a presence answer to no probe of ours
};
inline constexpr size_t kRepeatKinds = 5;

class PeerEpisodes {
 public:
  enum class Line {
    kNone,    // within an episode: nothing is written
    kFirst,   // the first of its peer's episode: its own lines are written
    kOthers,  // starts the shared episode of the peers past the table's room
  };
  // One occurrence of `kind` by `peer` at `now`.
  Line Occurred(Repeat kind, const std::string& peer, clock::SteadyPoint now) {
    if (auto it = open_.find({kind, peer}); it != open_.end()) {
      it->second.Add(now);
      return Line::kNone;
    }
    size_t& peers = peers_[Index(kind)];
    if (peers < kRepeatPeers) {
      open_.emplace(Key{kind, peer}, Episode(now));
      ++peers;
      return Line::kFirst;
    }
    auto& others = others_[Index(kind)];
    if (others) {
      others->Add(now);
      return Line::kNone;
    }
    others.emplace(now);
    return Line::kOthers;
  }

  // Occurrences so far in the open episode of the peer and kind; 0 when none is open (the
  // peers that share the others' episode count 0 too).
  uint64_t Count(Repeat kind, const std::string& peer) const {
    auto it = open_.find({kind, peer});
    return it == open_.end() ? 0 : it->second.count;
  }

  struct Ended {
    Repeat kind;
    std::string peer;  // empty: the shared episode of the other peers
    uint64_t count;    // occurrences in the episode
  };
  // Ends the episodes that are over by `now` and tells of them.
  std::vector<Ended> End(clock::SteadyPoint now) {
    std::vector<Ended> out;
    for (auto it = open_.begin(); it != open_.end();) {
      if (!it->second.Over(now)) {
        ++it;
        continue;
      }
      out.push_back({it->first.first, it->first.second, it->second.count});
      --peers_[Index(it->first.first)];
      it = open_.erase(it);
    }
    for (size_t k = 0; k < kRepeatKinds; ++k) {
      if (others_[k] && others_[k]->Over(now)) {
        out.push_back({static_cast<Repeat>(k), "", others_[k]->count});
        others_[k].reset();
      }
    }
    return out;
  }

  // When the next open episode ends unless its peer repeats; none when none is open.
  std::optional<clock::SteadyPoint> NextEnd() const {
    std::optional<clock::SteadyPoint> next;
    auto take = [&](const Episode& e) {
      if (!next || e.Deadline() < *next) next = e.Deadline();
    };
    for (const auto& [key, e] : open_) take(e);
    for (const auto& o : others_)
      if (o) take(*o);
    return next;
  }

 private:
  static size_t Index(Repeat kind) { return static_cast<size_t>(kind); }
  struct Episode {
    explicit Episode(clock::SteadyPoint now) : started(now), last(now) {}
    void Add(clock::SteadyPoint now) {
      ++count;
      if (now > last) last = now;
    }
    clock::SteadyPoint Deadline() const { return std::min(last + kRepeatQuiet, started + kRepeatEpisode); }
    bool Over(clock::SteadyPoint now) const { return now >= Deadline(); }
    clock::SteadyPoint started, last;
    uint64_t count = 1;
  };
  using Key = std::pair<Repeat, std::string>;
  std::map<Key, Episode> open_;
  std::array<size_t, kRepeatKinds> peers_{};
  std::array<std::optional<Episode>, kRepeatKinds> others_;
};

}  // namespace vdr::events
