#include "vodaderav/send/transmit_queue.h"

#include <mutex>
#include <vector>

#include "pkg/setup/setup.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/tools/query/query.h"

namespace vdr::send {

clock::Duration MaxSendWait() {
  const int64_t s = setup::Config.SendQueue.MaxWaitSeconds;
  return std::chrono::seconds(s >= 1 ? s : kDefaultMaxWaitSeconds);
}

TransmitQueue::TransmitQueue(std::string name) : name_(std::move(name)) {}

std::string TransmitQueue::Dropped(uint8_t address) {
  if (lanes_[address].dropped++ != 0) return {};
  return gofmt::Sprintf("发送队列【%s】 终端%d 消息积压 丢弃旧消息", name_, address);
}

void TransmitQueue::Offer(TransmitItem item) {
  const uint8_t a = item.ID;
  std::string line;
  bool first;
  {
    std::lock_guard guard(query::lock());
    Lane& lane = lanes_[a];
    if (a != 0 && lane.items.size() >= kTerminalSendShare) {
      lane.items.pop_front();  // the fresh message is worth more than the oldest
      line = Dropped(a);
    } else {
      if (lane.items.empty()) turns_.push_back(a);
      size_.fetch_add(1, std::memory_order_acq_rel);
    }
    lane.items.push_back({std::move(item), clock::SteadyNow()});
    first = Size() == 1;
  }
  if (!line.empty()) qellog::Warn(line);
  if (first && on_non_empty_) on_non_empty_();
}

std::optional<TransmitItem> TransmitQueue::Poll() {
  std::vector<std::string> lines;
  std::optional<TransmitItem> out;
  {
    std::lock_guard guard(query::lock());
    const auto now = clock::SteadyNow();
    const auto maxWait = MaxSendWait();
    while (!out && !turns_.empty()) {
      const uint8_t a = turns_.front();
      turns_.pop_front();
      Lane& lane = lanes_[a];
      Waiting head = std::move(lane.items.front());
      lane.items.pop_front();
      size_.fetch_sub(1, std::memory_order_acq_rel);
      if (a != 0 && now - head.since > maxWait) {
        if (auto l = Dropped(a); !l.empty()) lines.push_back(std::move(l));
      } else {
        out = std::move(head.item);
        // The episode is over once the terminal's messages go out in good time again.
        if (lane.dropped != 0 && now - head.since <= maxWait / 2 && lane.items.size() <= kTerminalSendShare / 2) {
          lines.push_back(gofmt::Sprintf("发送队列【%s】 终端%d 恢复 共丢弃%d条旧消息", name_, a, lane.dropped));
          lane.dropped = 0;
        }
      }
      if (!lane.items.empty()) turns_.push_back(a);
    }
  }
  for (const auto& l : lines) qellog::Warn(l);
  return out;
}

bool TransmitQueue::Clear() {
  if (IsEmpty()) return false;
  std::lock_guard guard(query::lock());
  for (auto& lane : lanes_) lane.items.clear();
  turns_.clear();
  size_.store(0, std::memory_order_release);
  return true;
}

}  // namespace vdr::send
