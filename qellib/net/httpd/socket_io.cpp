#include "qellib/net/httpd/socket_io.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace vdr::httpd {
namespace {

// Waits for `events` until the deadline: 1 ready, 0 timed out, -1 failed.
int Wait(int fd, short events, Deadline deadline) {
  for (;;) {
    int ms = -1;
    if (deadline != kNoDeadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
      if (left < 0) left = 0;
      // Rounded up, so that a wait never ends just before its deadline.
      ms = static_cast<int>(std::min<long long>(left + 1, 24 * 3600 * 1000));
    }
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, ms);
    if (r > 0) return 1;
    if (r == 0) {
      if (SteadyClock::now() >= deadline) return 0;
      continue;
    }
    if (errno != EINTR) return -1;
  }
}

}  // namespace

bool WaitReadable(int fd, Deadline deadline) { return Wait(fd, POLLIN, deadline) == 1; }

bool ReadSome(int fd, boost::beast::flat_buffer& buf, std::size_t max, Deadline deadline) {
  for (;;) {
    if (Wait(fd, POLLIN, deadline) != 1) return false;
    auto space = buf.prepare(max);
    ssize_t n = ::recv(fd, space.data(), space.size(), MSG_DONTWAIT);
    if (n > 0) {
      buf.commit(static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0) return false;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
  }
}

bool WriteAll(int fd, std::string_view data, const std::function<Deadline(std::size_t written)>& deadline) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    if (Wait(fd, POLLOUT, deadline(done)) != 1) return false;
  }
  return true;
}

void DrainBeforeClose(int fd, std::size_t max_bytes, std::chrono::milliseconds max_wait) {
  ::shutdown(fd, SHUT_WR);
  Deadline until = SteadyClock::now() + max_wait;
  char scratch[16 * 1024];
  std::size_t dropped = 0;
  while (dropped < max_bytes && Wait(fd, POLLIN, until) == 1) {
    ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n == 0) return;
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return;
    }
    dropped += static_cast<std::size_t>(n);
  }
}

}  // namespace vdr::httpd
