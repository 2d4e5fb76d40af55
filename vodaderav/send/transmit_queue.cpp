/*
 * Keeps outgoing messages in 256 lanes, one for each address value, and hands them out in turn. An
 * offer first discards stale messages, then frees a place where a limit is reached, and then
 * appends; a poll takes the front address, removes its head message and puts the address back
 * while messages remain. Lanes, turn list and size change together under the shared lock, so an
 * address stands in the turn list once, exactly while its lane holds messages. Log lines are
 * gathered under the lock and written after its release.
 */
#include "vodaderav/send/transmit_queue.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "pkg/setup/setup.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/tools/query/query.h"

namespace vdr::send {

clock::Duration MaxSendWait() {
  const int64_t s = setup::Config.SendQueue.MaxWaitSeconds;
  // Zero and negative settings fall back to the default, so the wait is at least one second.
  return std::chrono::seconds(s >= 1 ? s : kDefaultMaxWaitSeconds);
}

TransmitQueue::TransmitQueue(std::string name) : name_(std::move(name)) {}

std::string TransmitQueue::Dropped(uint8_t address) {
  // The post-increment makes the first drop of an episode return the text; later ones are just
  // counted and return an empty string.
  if (lanes_[address].dropped++ != 0) return {};
  return gofmt::Sprintf("发送队列【%s】 终端%d 消息积压 丢弃旧消息", name_, address);
}

namespace {
// From this many messages on, an offer looks for stale messages in every lane.
constexpr std::size_t kNearBound = kSendQueueLimit / 4 * 3;
}  // namespace

// The lane must not be empty: pop_front on an empty deque is undefined.
void TransmitQueue::DropOldest(uint8_t address, std::vector<std::string>& lines) {
  Lane& lane = lanes_[address];
  lane.items.pop_front();
  size_.fetch_sub(1, std::memory_order_acq_rel);
  // An emptied lane has to leave the turn list, or Poll would take the front of an empty deque.
  if (lane.items.empty()) turns_.erase(std::find(turns_.begin(), turns_.end(), address));
  if (auto l = Dropped(address); !l.empty()) lines.push_back(std::move(l));
}

void TransmitQueue::DropStale(uint8_t address, clock::SteadyPoint now, std::vector<std::string>& lines) {
  const auto maxWait = MaxSendWait();
  const Lane& lane = lanes_[address];
  while (!lane.items.empty() && now - lane.items.front().since > maxWait) DropOldest(address, lines);
}

bool TransmitQueue::Offer(TransmitItem item) {
  const uint8_t a = item.ID;
  std::vector<std::string> lines;
  bool first = false, taken = true;
  {
    std::lock_guard guard(query::lock());
    const auto now = clock::SteadyNow();
    if (Size() >= kNearBound) {
      // Starts at 1 because messages to address 0 do not expire.
      for (int l = 1; l < 256; ++l) DropStale(static_cast<uint8_t>(l), now, lines);
    } else if (a != 0) {
      DropStale(a, now, lines);
    }
    // Tested before the overall bound: dropping from its own lane already frees the place the new
    // message needs, so no other terminal loses one.
    if (a != 0 && lanes_[a].items.size() >= kTerminalSendShare) {
      DropOldest(a, lines);  // the fresh message is worth more than the oldest
    } else if (Size() >= kSendQueueLimit) {
      // The bound: the most crowded terminal makes room; pushes to every terminal do not.
      int fullest = 1;
      for (int l = 2; l < 256; ++l)
        if (lanes_[l].items.size() > lanes_[fullest].items.size()) fullest = l;
      // If even the fullest lane is empty, every queued message is for address 0 and nothing may
      // be dropped.
      if (lanes_[fullest].items.empty()) {
        taken = false;
      } else {
        DropOldest(static_cast<uint8_t>(fullest), lines);
      }
    }
    // An accepted message reports a size below the limit, since room was made above; a refused one
    // reports the limit itself.
    const auto admission = refused_.Offer(taken ? Size() : kSendQueueLimit);
    if (admission.started) lines.push_back(gofmt::Sprintf("发送队列【%s】已满(%d条) 丢弃新消息", name_, kSendQueueLimit));
    if (admission.ended) lines.push_back(gofmt::Sprintf("发送队列【%s】恢复 共丢弃%d条消息", name_, admission.ended));
    if (taken) {
      Lane& lane = lanes_[a];
      // Must run before the append, while an empty lane still shows that the address has no turn.
      if (lane.items.empty()) turns_.push_back(a);
      lane.items.push_back({std::move(item), now});
      size_.fetch_add(1, std::memory_order_acq_rel);
      first = Size() == 1;
    }
  }
  for (const auto& l : lines) qellog::Warn(l);
  if (first && on_non_empty_) on_non_empty_();
  return taken;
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
      // Rejoining at the back gives the rotation: with two messages for 3 and one for 7, turns 3,
      // 7 deliver 3, 7, 3. A stale head uses up its lane's turn too.
      if (!lane.items.empty()) turns_.push_back(a);
    }
  }
  for (const auto& l : lines) qellog::Warn(l);
  return out;
}

bool TransmitQueue::Clear() {
  if (IsEmpty()) return false;
  std::lock_guard guard(query::lock());
  // The drop counts stay, so a terminal's episode under way continues across a clear.
  for (auto& lane : lanes_) lane.items.clear();
  turns_.clear();
  size_.store(0, std::memory_order_release);
  return true;
}

}  // namespace vdr::send
