// A channel's send queue: the whole messages that the command senders offer and the
// channel's transmitter takes, one at a time.
//
// It is fair and fresh rather than one FIFO. Each target address has a lane of its own,
// in the order its messages were offered; Poll takes the head of the next lane in turn
// (round robin), so a terminal's reply waits behind at most one message of every other
// busy terminal, not behind their whole backlog. Messages to a single terminal are worth
// their wait only for a while: one that has waited longer than the queue's maximum wait
// (SendQueue.MaxWaitSeconds, 8 s unless config.json says otherwise) is dropped when its
// turn comes, and a lane holding its terminal's share (kTerminalSendShare) drops its
// oldest message to take the fresh one. Messages to every terminal (address 0: the data
// pushes) are never dropped here. The bound of the whole queue stays the senders'
// (queue_limit.h).
//
// The drops of one terminal are one episode, logged when it starts ("发送队列【%s】 终端%d
// 消息积压 丢弃旧消息") and with its count when a message of that terminal goes out again
// within half the maximum wait, its lane at most half full ("发送队列【%s】 终端%d 恢复
// 共丢弃%d条旧消息").
//
// Every operation takes the one lock of the process's FIFO queues (query::lock()); Size
// and IsEmpty take none and may see a length that is about to change.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "qellib/common/clock/clock.h"
#include "vodaderav/send/frames.h"
#include "vodaderav/send/queue_limit.h"

namespace vdr::send {

// One queued message: every frame goes out with `ID` as identifier.
struct TransmitItem {
  uint8_t ID = 0;
  Frames Data;
};

// What one terminal may hold in a channel's send queue.
inline constexpr std::size_t kTerminalSendShare = kSendQueueLimit / 16;
inline constexpr int64_t kDefaultMaxWaitSeconds = 8;

class TransmitQueue {
 public:
  // `name` is the channel key the log lines show.
  explicit TransmitQueue(std::string name = "");

  // Appends at the tail of the item's lane.
  void Offer(TransmitItem item);
  // The head of the next lane in turn, after dropping the stale heads met on the way; no
  // value when the queue is empty (or held only stale messages).
  std::optional<TransmitItem> Poll();
  // False when already empty; otherwise drops every message and returns true.
  bool Clear();
  // Called, outside the lock, after every Offer that made the queue non-empty. Set it
  // before the queue is shared.
  void SetOnNonEmpty(std::function<void()> fn) { on_non_empty_ = std::move(fn); }

  std::size_t Size() const { return size_.load(std::memory_order_acquire); }
  bool IsEmpty() const { return Size() == 0; }

 private:
  struct Waiting {
    TransmitItem item;
    clock::SteadyPoint since;
  };
  struct Lane {
    std::deque<Waiting> items;
    uint64_t dropped = 0;  // in the terminal's episode under way
  };
  // Under the lock: counts one dropped message of the lane; the line to log, if any.
  std::string Dropped(uint8_t address);

  const std::string name_;
  std::array<Lane, 256> lanes_;
  std::deque<uint8_t> turns_;  // the addresses whose lanes hold messages, next first
  std::atomic<std::size_t> size_{0};
  std::function<void()> on_non_empty_;
};

// The queue's maximum wait (config.json's SendQueue.MaxWaitSeconds).
clock::Duration MaxSendWait();

}  // namespace vdr::send
