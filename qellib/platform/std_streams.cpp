/*
 * Passes data straight to the write system call, repeating after partial writes and interruptions
 * and sleeping in poll while a non-blocking stream is full.
 */
#include "qellib/platform/std_streams.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace vdr::platform {

int WriteAll(StdStream stream, std::string_view data) {
  const int fd = stream == StdStream::kOut ? STDOUT_FILENO : STDERR_FILENO;
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {  // a stream made non-blocking by someone
      pollfd p{fd, POLLOUT, 0};
      (void)::poll(&p, 1, -1);
      continue;
    }
    // A write that returns 0 sets no errno, so EIO stands in.
    return n < 0 ? errno : EIO;
  }
  return 0;
}

}  // namespace vdr::platform
