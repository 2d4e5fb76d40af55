/*
 * Queues messages per address and lets one pool task at a time empty each queue. Offer, StartDrain
 * and Drain pass ownership along through the slot's draining flag, which changes only under the
 * slot's lock.
 */
#include "vodaderav/can/address_fifo.h"

#include <optional>
#include <utility>

#include "qellib/common/nodestroy/nodestroy.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/can/decode.h"

namespace vdr::can {

AddressFifo::AddressFifo(Handler handle, Spawn spawn) : handle_(std::move(handle)), spawn_(std::move(spawn)) {}

void AddressFifo::Offer(ReceiveDataFrame msg) {
  // Read before msg is moved into the queue; a uint8_t index always fits the 256 slots.
  const uint8_t a = msg.Address;
  Slot& s = slots_[a];
  {
    std::lock_guard lk(s.mu);
    const auto admit = s.full.Offer(s.waiting.size());
    if (admit.started) qellog::Warnf("终端%d 待处理消息已满(%d条) 丢弃新消息", a, kAddressWaitingLimit);
    if (admit.ended) qellog::Warnf("终端%d 待处理消息恢复 共丢弃%d条消息", a, admit.ended);
    if (!admit.take) return;
    s.waiting.push_back(std::move(msg));
    if (s.draining) return;
    s.draining = true;
  }
  StartDrain(a);
}

// Called by the one owner of the address (its `draining` set), outside the slot's lock.
void AddressFifo::StartDrain(uint8_t address) {
  if (spawn_([this, address] { Drain(address); }).ok()) return;
  Slot& s = slots_[address];
  std::lock_guard lk(s.mu);
  // Queue and flag are reset under one lock. If draining stayed set, later offers would queue
  // without starting a task.
  s.waiting.clear();
  s.draining = false;
}

void AddressFifo::Drain(uint8_t address) {
  Slot& s = slots_[address];
  for (;;) {
    std::optional<ReceiveDataFrame> msg;
    {
      std::lock_guard lk(s.mu);
      if (s.waiting.empty()) {
        s.draining = false;
        return;
      }
      msg = std::move(s.waiting.front());
      s.waiting.pop_front();
    }
    // Runs without the lock, so new messages can be offered meanwhile.
    try {
      handle_(*msg);
    } catch (...) {
      StartDrain(address);  // the address stays owned; a fresh task takes the rest
      throw;
    }
  }
}

AddressFifo& ReceiveFifo() {
  static NoDestroy<AddressFifo> fifo([](const ReceiveDataFrame& m) { receiveCmd(m); },
                                     [](pool::Task t) { return pool::Submit(std::move(t)); });
  return *fifo;
}

}  // namespace vdr::can
