// The bound of a channel's send queue.
//
// A channel's transmitter writes one frame per frame delay (5 ms by default), while the
// routes and pushes can queue far faster; a stalled or slow channel would keep all of it.
// A message offered while its channel's queue holds kSendQueueLimit messages is dropped,
// logged when the flood starts ("发送队列【%s】已满(%d条) 丢弃新消息") and when the queue is
// back at half ("发送队列【%s】恢复 共丢弃%d条消息"). A whole-shop push is a few hundred
// messages.
#pragma once

#include <cstddef>

namespace vdr::send {

inline constexpr std::size_t kSendQueueLimit = 5000;

}  // namespace vdr::send
