// FreePort: ports that no other test process on this machine is handed meanwhile.
//
// A port the kernel picks for bind(0) is released again at once, and the program the test
// starts binds it only seconds later. Meanwhile the kernel may hand the same port to a
// concurrent test (its bind(0)) or to any outgoing connection, and under a parallel suite
// that happens: a service that cannot listen ends at start-up, or a test's broker probe
// reaches another test's broker. So the ports come from below the kernel's ephemeral range,
// which neither bind(0) nor connect() use, one after the other through a cursor that every
// test process shares under a file lock; a port that is still bound is passed over.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/testsupport.h"

namespace vdr::testkit {
namespace {

constexpr int kSpan = 12000;    // ports below the ephemeral range taken in turn
constexpr int kLowest = 10000;

// The first port of the kernel's ephemeral range (32768 when it cannot be read).
int EphemeralLow() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  if (in >> low && low > kLowest) return low;
  return 32768;
}

bool Bindable(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);  // taken on any address counts as taken
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The old way, for when the shared cursor cannot be used.
int KernelPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

class CursorLock {
 public:
  explicit CursorLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~CursorLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  bool ok() const { return fd_ >= 0; }
  int Read() const {
    char buf[16] = {};
    const ssize_t n = ::pread(fd_, buf, sizeof buf - 1, 0);
    return n > 0 ? std::atoi(buf) : 0;
  }
  void Write(int value) const {
    const std::string text = std::to_string(value) + "\n";
    if (::ftruncate(fd_, 0) == 0) (void)::pwrite(fd_, text.data(), text.size(), 0);
  }

 private:
  int fd_;
};

}  // namespace

int FreePort() {
  const int high = EphemeralLow();
  const int low = std::max(kLowest, high - kSpan);
  CursorLock lock("/tmp/vdr-test-ports-" + std::to_string(::getuid()));
  if (!lock.ok()) return KernelPort();
  int next = lock.Read();
  for (int tried = 0; tried < high - low; ++tried) {
    const int port = next >= low && next < high ? next : low;
    next = port + 1;
    if (Bindable(port)) {
      lock.Write(next);
      return port;
    }
  }
  lock.Write(next);
  return KernelPort();
}

}  // namespace vdr::testkit
