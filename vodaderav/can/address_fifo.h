// The hand-over from the channel dispatchers to the task pool: one FIFO per terminal
// address. The messages of one address reach their handler one at a time and in the order
// they were offered; different addresses are handled in parallel.
//
// Offering a message to an address with no task running starts one task, which takes the
// address's messages in order until its FIFO is empty. A handler that throws ends its task,
// as a throwing pool task always did (the pool logs it); the address's later messages go on
// in a fresh task. When no task can be started (the pool is closed at shut-down) the
// address's waiting messages are dropped.
//
// What one address can have waiting is bounded: a terminal that bursts (a stuck key, a
// faulty board) would otherwise queue minutes of its own handling and stay deaf to itself
// long after it fell quiet. A message offered while 32 of its address wait is dropped; the
// episode is logged when it starts and, with its count, when the address takes a message
// again (DropEpisode). Other addresses are not touched.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "qellib/common/result/result.h"
#include "qellib/tools/pool/pool.h"
#include "qellib/tools/query/drop_episode.h"
#include "vodaderav/can/frame.h"

namespace vdr::can {

inline constexpr size_t kAddressWaitingLimit = 32;

class AddressFifo {
 public:
  using Handler = std::function<void(const ReceiveDataFrame&)>;
  using Spawn = std::function<Status(pool::Task)>;

  AddressFifo(Handler handle, Spawn spawn);
  AddressFifo(const AddressFifo&) = delete;
  AddressFifo& operator=(const AddressFifo&) = delete;

  void Offer(ReceiveDataFrame msg);

 private:
  struct Slot {
    std::mutex mu;
    std::deque<ReceiveDataFrame> waiting;
    bool draining = false;  // a task owns the address; only it takes from `waiting`
    query::DropEpisode full{kAddressWaitingLimit};  // used under mu
  };

  void StartDrain(uint8_t address);
  void Drain(uint8_t address);

  Handler handle_;
  Spawn spawn_;
  std::array<Slot, 256> slots_;
};

// The process-wide FIFO of the CAN dispatch: receiveCmd on the general pool.
AddressFifo& ReceiveFifo();

}  // namespace vdr::can
