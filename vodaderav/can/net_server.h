// The network CAN gateway link: two listeners (NetCan.Can1Port for gateway channel 0,
// NetCan.Can2Port for channel 1) on the TCP server framework with the 13-byte codec. A
// connecting gateway is bound to the configured channel whose CanAddress is its IP and
// whose CanIndex is the port's channel; the channel then runs with DevType 17 and DevIndex
// = the connection id. Its frames wait in the frame cache until the channel's receive loop
// polls them.
//
// Binding (GatewayBindings): a connection to a free channel binds it as it connects; one
// from the address of a channel that is held waits, and takes the binding over with its
// first valid record (the holder is then closed) or when the holder closes. Only the close
// of the holder ends a binding. The stream is read with GatewayStreamCodec, which
// resynchronises a misaligned stream.
//
// A connection whose address matches no configured channel, or several, is refused by the
// connect callback: the framework runs no task for it, its records are never read, and it
// is closed after a 2 s grace. At most 16 wait out their grace at a time, the oldest closed
// at once to make room, so such connections never fill the server's 1,000-connection cap.
// The server writes none of its own lines for them; the refusal is written once per
// address and episode, and the episode's end with its count (PeerEpisodeLog). So are a
// configured gateway's connections that leave without a record and its re-dials that take
// the channel: from the second of an episode on, such a connection and its channel write
// no lines of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "pkg/ltcp/server.h"
#include "qellib/common/result/result.h"
#include "qellib/tools/query/query.h"
#include "vci/records.h"
#include "qellib/tools/query/drop_episode.h"
#include "vodaderav/can/gateway_binding.h"
#include "vodaderav/service/canlist.h"

namespace vdr::can {

inline constexpr uint32_t kGatewayPollFrames = 1000;
// Frames waiting per connection at most: about 1.3 s of a full 1 Mbit/s bus, ten polls of
// the receive loop. A gateway sending faster than the loop drains has its newest frames
// dropped, so a peer cannot grow the cache without bound; the episode is logged when it
// starts and when the cache is back at half (DropEpisode).
inline constexpr size_t kGatewayCacheFrames = 10000;
// Connections from unmatched addresses: how long one stays, and how many stay at a time.
inline constexpr auto kUnmatchedGrace = std::chrono::seconds(2);
inline constexpr size_t kUnmatchedHeld = 16;

// Connection id → the frames received on it, oldest first. A connection's queue is opened
// when it takes its channel's binding and removed, lock and all, when it closes, so that
// no connection leaves anything behind; a frame for an id without a queue (a connection
// closing while its last records are read) is dropped. Every access to one id takes that
// id's lock, which is the cache's own: a terminal handler runs under the key lock of its
// address, and sharing that key space would let the handler of terminal n (a cloud call
// can take 30 s) stall the reading and the polling of gateway connection n, so that the
// whole bus of that gateway waits and its frames overflow the cache.
class NetMapCache {
 public:
  // Makes the id's empty queue (kept when there is one).
  void Open(int64_t id);
  // Appends the frame; dropped when the id has no queue or already holds 10,000 frames.
  void Set(int64_t id, const vci::VCI_CAN_OBJ& frame);
  // Takes up to 1000 frames into buf; 0 when the id has no queue.
  uint32_t Receive(int64_t id, vci::VCI_CAN_OBJ* buf);
  // Removes the id's queue, its lock and whatever frames it still holds.
  void Clean(int64_t id);
  bool Has(int64_t id) const;
  // Whether the id has no frame waiting (also when it has no queue).
  bool Empty(int64_t id) const;
  // `wake` runs, outside the cache's locks, whenever a frame lands in the id's empty
  // queue: the channel's receive loop sleeps while its queue is empty. nullptr removes it.
  void SetOnFrames(int64_t id, std::function<void()> wake);
  // Ids with a queue or a wake (tests: nothing stays behind a closed connection).
  size_t Entries() const;

 private:
  struct Frames {
    std::mutex mu;  // the id's lock
    bool gone = false;  // removed by Clean; under mu
    query::Query<vci::VCI_CAN_OBJ> queue;
    query::DropEpisode full{kGatewayCacheFrames};  // used under mu
  };
  std::shared_ptr<Frames> Queue(int64_t id) const;
  mutable std::mutex mu_;
  std::map<int64_t, std::shared_ptr<Frames>> queues_;
  std::map<int64_t, std::function<void()>> wakes_;
};

// The gateway server.
class NetServer {
 public:
  explicit NetServer(std::shared_ptr<ltcp::Server> server) : Server(std::move(server)) {}

  // Queues the frame for the connection; false when no connection with that id is registered.
  bool Transmit(int64_t id, const vci::VCI_CAN_OBJ& frame);
  // Queues the frame for every connection bound to a channel.
  void Broadcast(const vci::VCI_CAN_OBJ& frame);
  // Closes the connection when it is still there.
  void CloseConn(int64_t id);

  // A record came on the connection; TakeHeard answers whether one did and forgets the
  // connection (its close).
  void Heard(int64_t id);
  bool TakeHeard(int64_t id);
  // Whether the connection holds a channel's binding.
  bool IsBound(int64_t id) const;
  // Runs f(bindings) under the binding lock, which also covers the channel starts that a
  // decision leads to, so that a channel starts only for a connection that holds it. No
  // connection is closed under it: a close runs the close callback, which takes it.
  template <class F>
  auto WithBindings(F&& f) {
    std::lock_guard lk(mu_);
    return f(bindings_);
  }

  std::shared_ptr<ltcp::Server> Server;

 private:
  mutable std::mutex mu_;
  GatewayBindings bindings_;
  std::mutex heard_mu_;
  std::set<int64_t> heard_;  // connections that brought a record; under heard_mu_
};

// The process-wide cache and server, made when the gateway server is set up.
NetMapCache& NetCache();
std::shared_ptr<NetServer> NetCtl();

// What the callbacks read of a connection.
struct NetCanCon {
  int64_t ID = 0;
  std::string LA[2];  // local IP, local port
  std::string SA[2];  // gateway IP, gateway port
  uint32_t CanIndex = 0;
};
NetCanCon readNetCanCon(const ltcp::ServerConn& conn);
// The one configured channel of the gateway IP and channel index.
Result<service::CanInfo> matchNetCan(const std::string& ip, uint32_t index);

// Starts the gateway server on the general task pool and returns at once. Listening or
// serving failures end the process.
void startNetVodAderav();
// Makes the cache and the server with its callbacks and codec.
void initNetVodAderav();
// The address the listeners bind ("0.0.0.0" unless a test sets the loopback address).
void SetGatewayListenHost(std::string host);

}  // namespace vdr::can
