// The process-wide episodes of what peers repeat (PeerEpisodes) and the lines that tell of
// them: a caller asks before it writes the lines of one occurrence, and one thread of its
// own writes each episode's end with its count, on the injectable clock. Each kind has its
// ending lines (the kind's count of one peer when it repeated, and of the peers that shared
// the others' episode) and the line that starts the others' episode.
#pragma once

#include <string>

#include "vodaderav/events/peer_episodes.h"

namespace vdr::events {

class PeerEpisodeLog {
 public:
  // One occurrence of `kind` by `peer`: true when it starts the peer's episode, so that
  // the caller writes its own lines. The start of the others' episode is written here.
  bool Occurred(Repeat kind, const std::string& peer);
  // Whether the peer repeats `kind`: its open episode has had two occurrences or more.
  // Lines of a peer's later occurrences that cannot wait for the occurrence's own decision
  // (a connection's lines from its accept on) are left out while this holds.
  bool Repeating(Repeat kind, const std::string& peer) const;
  // Tests: forgets every open episode without writing it, as in a fresh process.
  void ResetForTest();
};

PeerEpisodeLog& PeerLog();

}  // namespace vdr::events
