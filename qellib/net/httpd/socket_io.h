// Reads and writes on a connected socket that give up at a deadline.
//
// The server's time-outs are kernel waits on real time (a test's fake clock neither stalls
// nor rushes them), so the deadlines are steady-clock points. The socket stays in blocking
// mode with no socket-level time-outs, so that a connection handed over after a websocket
// upgrade keeps the socket exactly as it was accepted.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

namespace vdr::httpd {

using SteadyClock = std::chrono::steady_clock;
using Deadline = SteadyClock::time_point;
constexpr Deadline kNoDeadline = Deadline::max();

// Waits until bytes can be read (or the peer closed); false when the deadline passed first.
bool WaitReadable(int fd, Deadline deadline);
// Reads what has arrived (at most `max` bytes) into `buf`, waiting until the deadline.
// False when the deadline passed, the peer closed or the socket failed.
bool ReadSome(int fd, boost::beast::flat_buffer& buf, std::size_t max, Deadline deadline);
// Writes all of `data`; `deadline` is asked again before every wait with the bytes written
// so far (a rate floor moves it on as the reply moves). False when it passed or the
// socket failed.
bool WriteAll(int fd, std::string_view data, const std::function<Deadline(std::size_t written)>& deadline);
// Ends a connection after a refusal: the reply is flushed with the write side closed, a
// bounded amount of what the client still sends is read and dropped (so that closing does
// not reset the connection before the client has read the reply), then the caller closes.
void DrainBeforeClose(int fd, std::size_t max_bytes, std::chrono::milliseconds max_wait);

}  // namespace vdr::httpd
