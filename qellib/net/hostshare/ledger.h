// What the hosts of the LAN hold of one total (connections of a port, bytes of a store,
// descriptors of the pool), and the one rule of who gives way when the total is reached:
//
//   A host's fair share is the total divided by the hosts holding anything (the asking host
//   counted), and never less than a floor. Below the total anyone may take. At the total, a
//   host that stays within its fair share by taking gets in, and the room comes from the host
//   furthest above its fair share (the one holding most, since the share is the same for
//   all); a host that would pass its fair share is refused.
//
// So a lone host may use the whole total while nobody else wants it, yet however many hosts
// hold their fill, a newcomer always finds room, taken from the greediest. No fixed fraction
// per host exists: four hosts cannot shut the fifth out.
//
// The ledger only decides; its owner says what giving way means for its kind (close an idle
// connection, drop a stuck subscriber's queue, a kept session offline longest) and charges
// what is freed back with Charge. It is not locked: the owner calls it under its own lock.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace vdr::hostshare {

// What the ledger answers for `n` more to a host.
struct Verdict {
  enum class Kind {
    kTake,      // fits the total
    kTakeFrom,  // at the total, within the host's fair share: `from` gives `shortfall` back
    kRefuse,    // at the total and past the host's fair share (or nobody is above theirs)
  };
  Kind kind = Kind::kRefuse;
  std::string from;       // kTakeFrom: the host furthest above its fair share
  int64_t shortfall = 0;  // kTakeFrom: what must be freed for `n` to fit the total
};

class Ledger {
 public:
  // `floor`: the least fair share, whatever the number of hosts (at least 1).
  explicit Ledger(int64_t total, int64_t floor = 1);

  void SetTotal(int64_t total) { total_ = total; }
  int64_t Total() const { return total_; }
  // Everything held, and what `host` holds.
  int64_t Held() const { return held_; }
  int64_t Held(const std::string& host) const;
  // Hosts holding anything.
  size_t Hosts() const { return by_host_.size(); }

  // The fair share of `host` now: the total over the hosts holding anything, `host` counted
  // when it holds nothing yet.
  int64_t FairShare(const std::string& host) const;

  // The decision for `n` (> 0) more to `host`; charges nothing.
  Verdict Ask(const std::string& host, int64_t n = 1) const;

  // Counts `delta` held by `host` (negative: given back). A host is forgotten once it holds
  // nothing, so that departed hosts leave nothing behind and do not thin the fair share.
  void Charge(const std::string& host, int64_t delta);

  // The hosts above their fair share, the furthest first: where room comes from when the
  // first cannot give any (none of its holdings may be taken away).
  std::vector<std::string> AboveFairShare() const;

 private:
  int64_t Share(size_t hosts) const;

  int64_t total_, floor_;
  int64_t held_ = 0;
  std::unordered_map<std::string, int64_t> by_host_;
};

}  // namespace vdr::hostshare
