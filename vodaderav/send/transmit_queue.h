// A channel's send queue: the whole messages that the command senders offer and the
// channel's transmitter takes, one at a time.
//
// It is fair and fresh rather than one FIFO. Each target address has a lane of its own,
// in the order its messages were offered; Poll takes the head of the next lane in turn
// (round robin), so a terminal's reply waits behind at most one message of every other
// busy terminal, not behind their whole backlog. Messages to a single terminal are worth
// their wait only for a while: one that has waited longer than the queue's maximum wait
// (SendQueue.MaxWaitSeconds, 8 s unless config.json says otherwise) is dropped where it is
// found: when its turn comes, when a message is offered to its lane, and in every lane
// once the queue is near its bound. A lane holding its terminal's share
// (kTerminalSendShare) drops its oldest message to take the fresh one, and so does the
// fullest lane when the queue holds kSendQueueLimit messages: the bound drops what is stale
// or crowded, never a quiet terminal's fresh reply. Messages to every terminal (address 0:
// the data pushes) are never dropped here; only a queue that holds nothing else at its
// bound refuses a message, logged when the flood starts ("发送队列【%s】已满(%d条)
// 丢弃新消息") and when the queue is back at half ("发送队列【%s】恢复 共丢弃%d条消息").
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
#include <vector>

#include "qellib/common/clock/clock.h"
#include "qellib/tools/query/drop_episode.h"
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

  // Appends at the tail of the item's lane, making room as above; false when the queue
  // refused it (full of messages to every terminal).
  bool Offer(TransmitItem item);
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
  // Under the lock: drops the lane's messages that have waited too long, oldest first,
  // adding a line to log to `lines`.
  void DropStale(uint8_t address, clock::SteadyPoint now, std::vector<std::string>& lines);
  // Under the lock: drops the oldest message of the lane, adding a line to log to `lines`.
  void DropOldest(uint8_t address, std::vector<std::string>& lines);

  const std::string name_;
  std::array<Lane, 256> lanes_;
  std::deque<uint8_t> turns_;  // the addresses whose lanes hold messages, next first
  std::atomic<std::size_t> size_{0};
  query::DropEpisode refused_{kSendQueueLimit};
  std::function<void()> on_non_empty_;
};

// The queue's maximum wait (config.json's SendQueue.MaxWaitSeconds).
clock::Duration MaxSendWait();

}  // namespace vdr::send
