/*
 * Bounds non-blocking receives and sends by steady-clock deadlines. Each transfer is tried at once
 * or after a readiness wait, and an "again" result leads back to the wait instead of counting as
 * failure.
 */
#include "qellib/net/httpd/socket_io.h"

#include "qellib/platform/socket.h"

namespace vdr::httpd {
namespace {

// Waits for the socket to be readable (or writable) until the deadline.
bool Ready(int fd, bool for_write, Deadline deadline) {
  return platform::WaitFd(fd, for_write, deadline) == platform::FdWait::kReady;
}

}  // namespace

bool WaitReadable(int fd, Deadline deadline) { return Ready(fd, false, deadline); }

bool ReadSome(int fd, boost::beast::flat_buffer& buf, std::size_t max, Deadline deadline) {
  for (;;) {
    if (!Ready(fd, false, deadline)) return false;
    // prepare only reserves space; bytes join the buffer at commit, so a failed or empty receive
    // leaves its readable content unchanged.
    auto space = buf.prepare(max);
    bool again = false;
    long n = platform::ReceiveNow(fd, space.data(), space.size(), again);
    if (n > 0) {
      buf.commit(static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0) return false;
    if (!again) return false;
  }
}

bool WriteAll(int fd, std::string_view data, const std::function<Deadline(std::size_t written)>& deadline) {
  std::size_t done = 0;
  while (done < data.size()) {
    bool again = false;
    long n = platform::SendNow(fd, data.data() + done, data.size() - done, again);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && !again) return false;
    // Reached only when the socket took nothing, so a send that never blocks never asks for the
    // deadline.
    if (!Ready(fd, true, deadline(done))) return false;
  }
  return true;
}

void DrainBeforeClose(int fd, std::size_t max_bytes, std::chrono::milliseconds max_wait) {
  platform::ShutdownWrite(fd);
  Deadline until = SteadyClock::now() + max_wait;
  char scratch[16 * 1024];
  std::size_t dropped = 0;
  // The limit is checked between reads, so the last one may pass it: with max_bytes 20000, two
  // full reads drop 32768.
  while (dropped < max_bytes && Ready(fd, false, until)) {
    bool again = false;
    long n = platform::ReceiveNow(fd, scratch, sizeof scratch, again);
    if (n == 0) return;
    if (n < 0) {
      if (again) continue;
      return;
    }
    dropped += static_cast<std::size_t>(n);
  }
}

}  // namespace vdr::httpd
