// The network CAN gateway link: two listeners (NetCan.Can1Port for gateway channel 0,
// NetCan.Can2Port for channel 1) on the TCP server framework with the 13-byte codec. A
// connecting gateway is bound to the configured channel whose CanAddress is its IP and
// whose CanIndex is the port's channel; the channel then runs with DevType 17 and DevIndex
// = the connection id. Its frames wait in the frame cache until the channel's receive loop
// polls them. A connection that matches no channel, or several, stays unbound: its frames
// are ignored and it receives nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "pkg/keylock/keylock.h"
#include "pkg/ltcp/server.h"
#include "qellib/common/result/result.h"
#include "qellib/tools/query/query.h"
#include "vci/records.h"
#include "qellib/tools/query/drop_episode.h"
#include "vodaderav/service/canlist.h"

namespace vdr::can {

inline constexpr uint32_t kGatewayPollFrames = 1000;
// Frames waiting per connection at most: about 1.3 s of a full 1 Mbit/s bus, ten polls of
// the receive loop. A gateway sending faster than the loop drains has its newest frames
// dropped, so a peer cannot grow the cache without bound; the episode is logged when it
// starts and when the cache is back at half (DropEpisode).
inline constexpr size_t kGatewayCacheFrames = 10000;

// Connection id → the frames received on it, oldest first. Every access to one id takes
// that id's lock, which is the cache's own: a terminal handler runs under the key lock of
// its address, and sharing that key space would let the handler of terminal n (a cloud
// call can take 30 s) stall the reading and the polling of gateway connection n, so that
// the whole bus of that gateway waits and its frames overflow the cache.
class NetMapCache {
 public:
  // Appends the frame; when the id already holds 10,000 frames it is dropped.
  void Set(int64_t id, const vci::VCI_CAN_OBJ& frame);
  // Takes up to 1000 frames into buf; 0 when the id has no queue.
  uint32_t Receive(int64_t id, vci::VCI_CAN_OBJ* buf);
  // Removes the id's queue with whatever it holds.
  void Clean(int64_t id);
  bool Has(int64_t id) const;
  // Whether the id has no frame waiting (also when it has no queue).
  bool Empty(int64_t id) const;
  // `wake` runs, outside the cache's locks, whenever a frame lands in the id's empty
  // queue: the channel's receive loop sleeps while its queue is empty. nullptr removes it.
  void SetOnFrames(int64_t id, std::function<void()> wake);

 private:
  struct Frames {
    query::Query<vci::VCI_CAN_OBJ> queue;
    query::DropEpisode full{kGatewayCacheFrames};  // used under the id's lock
  };
  std::shared_ptr<Frames> Queue(int64_t id, bool make);
  keylock::KeyLock locks_;  // one lock per connection id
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

  void Bind(int64_t id);
  void Unbind(int64_t id);
  bool IsBound(int64_t id) const;

  std::shared_ptr<ltcp::Server> Server;

 private:
  mutable std::mutex mu_;
  std::set<int64_t> bound_;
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
