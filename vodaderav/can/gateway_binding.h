// Which gateway connection holds each gateway channel, as decisions only: the gateway link
// starts and closes what they name.
//
// A channel is held by one connection at a time, bound when it connects to a free channel.
// A connection from the channel's address that comes while the channel is held waits:
//   - its first valid record takes the binding over, and the holder is to be closed (a
//     gateway that re-dialled while its old connection still stood);
//   - the holder's close hands the binding to it (a re-dial where the new connection came
//     first and the old one closed after it);
//   - a still newer connection takes its place, and it is to be closed.
// So a stray connection from the gateway's address that says nothing and goes again changes
// nothing, and only the close of the connection that holds the binding ends it.
// Connection ids count up in accept order, but each connection's connect callback runs on a
// thread of its own, so an older connection's may come after a newer one's. The decisions go
// by the ids: an older connection never takes the channel from a newer one with its records.
// One whose connect comes late, to a channel a newer one holds, waits behind it and is to be
// closed once the holder speaks (at once when it has spoken, or when another waits already);
// should the holder close without a record, the older one holds the channel again.
// Not locked: the gateway link calls it under its binding lock.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace vdr::can {

class GatewayBindings {
 public:
  static constexpr int64_t kNone = -1;
  struct Change {
    int64_t bind = kNone;   // the connection that now holds its channel
    int64_t close = kNone;  // a connection to close
    // Connect: the connection came late, after a newer one's: it stands for a holder that
    // the newer one took the channel over from.
    bool late = false;
  };

  // A connection whose address matches `channel` has connected.
  Change Connect(int64_t conn, int64_t channel);
  // The connection has sent a valid record (each record, its holder's too).
  Change Heard(int64_t conn);
  // The connection has closed (or is to be forgotten).
  Change Closed(int64_t conn);

  bool IsBound(int64_t conn) const;
  // Every connection that holds a channel.
  std::vector<int64_t> Bound() const;

 private:
  struct Entry {
    int64_t holder = kNone;
    int64_t waiting = kNone;
    bool spoken = false;  // the holder has sent a valid record
  };
  std::map<int64_t, Entry> channels_;
  std::map<int64_t, int64_t> conns_;  // connection → its channel
};

}  // namespace vdr::can
