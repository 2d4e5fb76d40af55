// The running CAN channels. Each channel (a channel of a USB-CAN adapter, or a network
// gateway connection) runs three tasks:
//   receive loop  every 30 ms reads up to 2500 frames and reassembles them;
//   dispatcher    hands one complete message at most every 1 ms to its address's FIFO
//                 (address_fifo.h: receiveCmd on the general task pool, one address's
//                 messages in arrival order); a fault is logged and the next message follows;
//   transmitter   writes one queued item of the channel's send queue at most every 1 ms,
//                 pausing the adapter settings' FrameDelay after every frame; the next
//                 item follows the last pause at once. Frame format, frame type and pause
//                 are read for every frame (send::BuildFrame, send::CurrentSettings).
// The dispatcher and the transmitter sleep while their queue is empty and wake with its
// first item, which goes at once after a quiet spell.
// The connection manager keeps the running channels by channel key and stops them all at
// shut-down. A channel that closes leaves the manager, the received-message table and the
// send-queue table, and shows IsConn false in CanMap.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pkg/ltcp/waitgroup.h"
#include "qellib/tools/query/query.h"
#include "vci/records.h"
#include "qellib/tools/query/drop_episode.h"
#include "vodaderav/can/frame.h"
#include "vodaderav/can/scope.h"
#include "qellib/common/concurrent/concurrent_map.h"
#include "vodaderav/service/canlist.h"
#include "vodaderav/send/transmit.h"

namespace vdr::can {

inline constexpr uint32_t kReceiveBufferFrames = 2500;
inline constexpr int kOverSizeLimit = 50;
inline constexpr int kReopenLimit = 10;
inline constexpr auto kReceivePeriod = std::chrono::milliseconds(30);
inline constexpr auto kDispatchPeriod = std::chrono::milliseconds(1);
inline constexpr auto kTransmitPeriod = std::chrono::milliseconds(1);
// The dispatcher hands on one message per millisecond per channel, while a busy bus can
// complete several (about 7,400 single-frame messages a second at 1 Mbit/s), so a flood
// leaves a backlog. It is capped at 5 s of dispatching: a message completed while its
// channel's queue holds this many is dropped, and the episode is logged when it starts
// and when the queue is back at half (DropEpisode).
inline constexpr size_t kReceiveQueueLimit = 5000;
// Each terminal's share of that queue: a terminal with this many of its messages queued
// has its next ones dropped at the queue's door (0.3 s of dispatching), so that one that
// babbles loses its own messages and its neighbours' still go through at once. Its episode
// is logged when it starts and when its share is back at half (DropEpisode).
inline constexpr size_t kTerminalReceiveShare = kReceiveQueueLimit / 16;

using ReceiveQueue = query::Query<ReceiveDataFrame>;
// Channel key → the channel's queue of complete messages (receive loop → dispatcher).
concurrent::ConcurrentMap<std::string, std::shared_ptr<ReceiveQueue>>& ReceiveDataFrameMap();

class ConnManager;

class CanConn : public std::enable_shared_from_this<CanConn> {
 public:
  // A quiet channel (of a gateway connection that repeats, PeerEpisodeLog) writes none of
  // its lifecycle lines; its faults are written all the same.
  CanConn(std::string key, service::CanInfo info, ConnManager* cm, std::shared_ptr<Scope> scope, bool quiet = false);

  // Starts the receive loop on a thread of its own (which starts the other two).
  void Start();
  // Closes the channel once; later and concurrent callers wait until it is done.
  void Close();

  const std::string& Key() const { return key_; }
  const service::CanInfo& Info() const { return can_; }
  bool IsGateway() const { return can_.DevType == vci::kNetGatewayDevType; }

 private:
  void receiveLoop();
  // Appends a completed message to the channel's queue unless its terminal's share or the
  // queue is full.
  void Enqueue(ReceiveDataFrame msg, query::DropEpisode& full);
  void doeReceived();
  void doTransmit();
  void CloseOnce();
  // One batch read; the frame count, or kReceiveFault.
  uint32_t Read(vci::VCI_CAN_OBJ* buf);
  // Fault path of a USB channel; false when the channel is to close.
  bool Reopen(int& attempts, vci::VCI_ERR_INFO& err);
  bool Send(vci::VCI_CAN_OBJ& frame);
  void RunTask(void (CanConn::*task)());

  const std::string key_;
  const service::CanInfo can_;
  const bool quiet_;
  ConnManager* const cm_;
  const std::shared_ptr<Scope> scope_;
  std::once_flag once_;
  ltcp::WaitGroup wg_;
  std::mutex mu_;  // the channel lock
  std::shared_ptr<ReceiveQueue> rxQueue_;
  // Per terminal address: its messages in rxQueue_ (counted up by the receive loop before
  // it appends, down by the dispatcher as it takes) and its drop episode (receive loop).
  struct TerminalShare {
    std::atomic<size_t> queued{0};
    query::DropEpisode full{kTerminalReceiveShare};
  };
  std::array<TerminalShare, 256> shares_;
  std::shared_ptr<send::TransmitQueue> txQueue_;
};

class ConnManager {
 public:
  ConnManager();
  ~ConnManager();

  // Registers and starts a channel under its key (replacing any earlier entry).
  void Conn(const service::CanInfo& info, bool quiet = false);
  std::shared_ptr<CanConn> GetConn(const service::CanInfo& info) const;
  std::vector<std::shared_ptr<CanConn>> Conns() const;
  // Stops every channel and waits for them; then stops the gateway server (gateway mode,
  // which ends the process) or closes every opened adapter.
  void Release();

  // For channels: leave the table (only when `conn` is the one registered under `key`).
  void Remove(const std::string& key, const CanConn* conn);
  void ChannelDone() { wg_.Done(); }
  const std::shared_ptr<Scope>& Root() const { return root_; }

 private:
  std::shared_ptr<Scope> root_;
  concurrent::ConcurrentMap<std::string, std::shared_ptr<CanConn>> conns_;
  ltcp::WaitGroup wg_;
  std::mutex mu_;
};

// The process-wide manager, made by InitVci.
std::shared_ptr<ConnManager> Manager();
void SetManager(std::shared_ptr<ConnManager> cm);

// Tests: replaces the batch read of every channel (nullptr restores it). The hook answers
// the frame count (kReceiveFault for a fault), or nothing to read as usual. A gateway
// channel asleep on its empty frame cache takes a new hook with its next frame.
using ReceiveHook =
    std::function<std::optional<uint32_t>(const service::CanInfo& can, vci::VCI_CAN_OBJ* buf, uint32_t len)>;
void SetReceiveHook(ReceiveHook hook);

}  // namespace vdr::can
