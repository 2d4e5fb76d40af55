// The bound of a channel's send queue.
//
// A channel's transmitter writes one frame per frame delay (5 ms by default), while the
// routes and pushes can queue far faster; a stalled or slow channel would keep all of it.
// A channel's queue holds at most kSendQueueLimit messages: past that the most crowded
// terminal's oldest message makes room (transmit_queue.h). A whole-shop push is a few
// hundred messages.
#pragma once

#include <cstddef>

namespace vdr::send {

inline constexpr std::size_t kSendQueueLimit = 5000;

}  // namespace vdr::send
