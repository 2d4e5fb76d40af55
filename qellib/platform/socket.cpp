/*
 * Wraps blocking stream sockets and the system calls around them, turning each failure into an
 * Error whose text names the operation and addresses. Listen checks the port, binds through
 * ListenDualStack or Resolve, and returns a TcpListener, whose Accept makes a Socket for a new
 * connection; Dial makes one for an outgoing connection. Read, ReadFull and Fill share one receive
 * buffer and pass through WaitReadable before they receive, so they agree on stream order,
 * deadline and close. Both Close methods set a flag before shutting down, so a woken thread can
 * tell a local close from a network error. The remaining functions handle bind retries, raw
 * descriptors, host text and the open-file limit.
 */
#include "qellib/platform/socket.h"

#include "qellib/platform/dual_stack.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "qellib/common/gofmt/gofmt.h"

namespace vdr::platform {
namespace {

// Gives "" for a family other than IPv4 and IPv6. IPv6 hosts get brackets so that the port's colon
// stays distinct, as in "[2001:db8::1]:443".
std::string AddrText(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = {0};
  int port = 0;
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    port = ntohs(a->sin_port);
    return gofmt::Sprintf("%s:%d", host, port);
  }
  if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {  // an IPv4 peer of a dual-stack listener
      inet_ntop(AF_INET, a->sin6_addr.s6_addr + 12, host, sizeof host);
      return gofmt::Sprintf("%s:%d", host, ntohs(a->sin6_port));
    }
    inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    port = ntohs(a->sin6_port);
    return gofmt::Sprintf("[%s]:%d", host, port);
  }
  return "";
}

std::string LocalOf(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return AddrText(ss);
}

std::string RemoteOf(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return AddrText(ss);
}

// Splits "host:port" ("[v6]:port" too) and resolves it numerically or by name.
Result<addrinfo*> Resolve(const std::string& address, bool passive) {
  // The last colon is the separator, because an IPv6 host has colons of its own:
  // "[2001:db8::1]:443" splits into "[2001:db8::1]" and "443", and the brackets then go, as the
  // resolver takes the bare address.
  auto colon = address.rfind(':');
  if (colon == std::string::npos) return Error("address " + address + ": missing port in address");
  std::string host = address.substr(0, colon), port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (passive) hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  // With a null host the resolver gives the wildcard address when passive is set and the loopback
  // address otherwise. On success the caller owns the list and must release it with freeaddrinfo.
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) return Error(gofmt::Sprintf("lookup %s: %s", address, gai_strerror(rc)));
  return res;
}

class TcpListener : public Listener {
 public:
  // The address is read back from the bound descriptor, so after a bind to port 0 it shows the
  // port the system picked.
  explicit TcpListener(int fd) : fd_(fd), addr_(LocalOf(fd)) {}
  ~TcpListener() override { ::close(fd_); }

  AcceptResult Accept() override {
    AcceptResult r;
    for (;;) {
      int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        if (closed_) {  // raced with Close: do not hand out a socket of a closed listener
          ::close(fd);
          break;
        }
        int one = 1;  // small frames go out at once, as the peers expect
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        r.socket = std::make_shared<Socket>(fd);
        return r;
      }
      int err = errno;
      // An interrupted accept is simply repeated; once closed_ is set, whatever errno the shutdown
      // caused is dropped in favour of the closed error below.
      if (err == EINTR && !closed_) continue;
      if (closed_) break;
      r.error = Error(gofmt::Sprintf("accept tcp %s: %s", addr_, std::strerror(err)));
      r.temporary = IsTemporaryAcceptError(err);
      return r;
    }
    // temporary stays false here, so a caller that retries temporary errors does not retry on a
    // closed listener.
    r.error = Error(gofmt::Sprintf("accept tcp %s: use of closed network connection", addr_), ErrorCode::kClosed);
    return r;
  }

  void Close() override {
    if (closed_.exchange(true)) return;
    ::shutdown(fd_, SHUT_RDWR);  // wakes a thread blocked in accept
  }

  std::string Addr() const override { return addr_; }

 private:
  int fd_;
  std::atomic<bool> closed_{false};
  std::string addr_;
};

}  // namespace

// Both addresses are taken once, at the start, so that later error texts can still name the peer
// after the connection has gone. An address the system cannot give stays "".
Socket::Socket(int fd) : fd_(fd), local_(LocalOf(fd)), remote_(RemoteOf(fd)) {}

Socket::~Socket() {
  // The descriptor is -1 after Detach, when the new owner has to close it.
  if (fd_ >= 0) ::close(fd_);
}

Error Socket::OpError(const char* op, int err) const {
  // A local close outranks the error number, since the shutdown itself makes pending calls fail or
  // end. Callers that have already seen closed_ can therefore pass 0.
  const char* why = closed_ ? "use of closed network connection" : std::strerror(err);
  return Error(gofmt::Sprintf("%s tcp %s->%s: %s", op, local_, remote_, why),
               closed_ ? ErrorCode::kClosed : ErrorCode::kUnknown);
}

void Socket::SetReadDeadline(std::chrono::steady_clock::time_point t) {
  read_deadline_.store(t.time_since_epoch().count());
}

// Without a deadline this returns at once and the recv that follows does the blocking. Ok means
// only that recv has something to report, which may be data, the end of the stream or an error.
Status Socket::WaitReadable() {
  for (;;) {
    int64_t d = read_deadline_.load();
    if (d == 0) return Status::Ok();
    auto left = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(d)) - std::chrono::steady_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    if (left.count() <= 0) return Error(gofmt::Sprintf("read tcp %s->%s: i/o timeout", local_, remote_), ErrorCode::kTimeout);
    pollfd p{fd_, POLLIN, 0};
    // The cast to milliseconds rounds down, so 0.4 ms left would become a poll of 0 and spin;
    // adding 1 prevents that. The cap of 1000 splits a wait of 2500 ms into rounds, and each round
    // loads the deadline afresh.
    int rc = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(ms + 1, 1000)));  // re-reads a moved deadline
    if (rc > 0) return Status::Ok();
    if (rc < 0 && errno != EINTR) return OpError("read", errno);
    if (closed_) return OpError("read", 0);
  }
}

// n must be above 0: with an empty buffer, a recv of zero bytes returns 0, which is taken for the
// end of the stream.
Result<size_t> Socket::Read(uint8_t* buf, size_t n) {
  if (closed_) return OpError("read", 0);
  // Buffered bytes arrived first, so they must go out before anything new is received. This path
  // returns what is there, even if less than n, without looking at the deadline.
  if (rpos_ < rend_) {
    const size_t k = std::min(n, rend_ - rpos_);
    std::memcpy(buf, rbuf_.get() + rpos_, k);
    rpos_ += k;
    return k;
  }
  for (;;) {
    if (auto st = WaitReadable(); !st.ok()) return st.error();
    ssize_t k = ::recv(fd_, buf, n, 0);
    if (k > 0) return static_cast<size_t>(k);
    if (k < 0 && errno == EINTR) continue;
    if (closed_) return OpError("read", 0);
    if (k == 0) return Error("EOF", ErrorCode::kClosed);
    return OpError("read", errno);
  }
}

// Bytes copied before a failure have left the stream and their count is not reported, so a caller
// cannot resume a record after an error.
Status Socket::ReadFull(uint8_t* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    // A closed socket reads nothing more, not even what is still buffered.
    if (closed_) return OpError("read", 0);
    if (rpos_ < rend_) {
      const size_t k = std::min(n - got, rend_ - rpos_);
      std::memcpy(buf + got, rbuf_.get() + rpos_, k);
      rpos_ += k;
      got += k;
      continue;
    }
    if (auto st = WaitReadable(); !st.ok()) return st;
    // A large remainder (a long body) goes straight to the caller's buffer.
    const bool direct = n - got >= kReadBuffer;
    if (!direct && !rbuf_) rbuf_ = std::make_unique<uint8_t[]>(kReadBuffer);
    uint8_t* dst = direct ? buf + got : rbuf_.get();
    ssize_t k = ::recv(fd_, dst, direct ? n - got : kReadBuffer, 0);
    if (k > 0) {
      if (direct) {
        got += static_cast<size_t>(k);
      } else {
        // Overwriting from the start loses nothing, because the branch above has drained the
        // buffer before control gets here.
        rpos_ = 0;
        rend_ = static_cast<size_t>(k);
      }
      continue;
    }
    if (k < 0 && errno == EINTR) continue;
    if (closed_) return OpError("read", 0);
    if (k == 0) return Error(got == 0 ? "EOF" : "unexpected EOF", ErrorCode::kClosed);
    return OpError("read", errno);
  }
  return Status::Ok();
}

Status Socket::Fill(size_t n) {
  // A larger n could never be satisfied by the buffer, so it is cut to the buffer's size and Ok
  // then promises only that many bytes.
  n = std::min(n, kReadBuffer);
  if (!rbuf_) rbuf_ = std::make_unique<uint8_t[]>(kReadBuffer);
  while (rend_ - rpos_ < n) {
    if (closed_) return OpError("read", 0);
    // Moves the unread bytes to the front when the missing ones would not fit behind them. With
    // rpos_ 60000, rend_ 65000 and n 8000, 3000 are missing and 68000 exceeds 65536, so the 5000
    // held move to offset 0. This also keeps the recv length above zero, as a zero-length recv
    // would look like the end of the stream. Pointers obtained from Buffered are stale afterwards.
    if (rend_ + (n - (rend_ - rpos_)) > kReadBuffer || rpos_ == rend_) {  // room at the end
      std::memmove(rbuf_.get(), rbuf_.get() + rpos_, rend_ - rpos_);
      rend_ -= rpos_;
      rpos_ = 0;
    }
    if (auto st = WaitReadable(); !st.ok()) return st;
    ssize_t k = ::recv(fd_, rbuf_.get() + rend_, kReadBuffer - rend_, 0);
    if (k > 0) {
      rend_ += static_cast<size_t>(k);
      continue;
    }
    if (k < 0 && errno == EINTR) continue;
    if (closed_) return OpError("read", 0);
    if (k == 0) return Error(rpos_ == rend_ ? "EOF" : "unexpected EOF", ErrorCode::kClosed);
    return OpError("read", errno);
  }
  return Status::Ok();
}

Status Socket::WriteAll(const uint8_t* buf, size_t n) {
  size_t put = 0;
  while (put < n) {
    // MSG_NOSIGNAL makes a vanished peer show as an EPIPE error instead of a SIGPIPE, which by
    // default ends the process. The call may take only part of the data, hence the loop; the read
    // deadline plays no part here.
    ssize_t k = ::send(fd_, buf + put, n - put, MSG_NOSIGNAL);
    if (k >= 0) {
      put += static_cast<size_t>(k);
      continue;
    }
    if (errno == EINTR) continue;
    return OpError("write", errno);
  }
  return Status::Ok();
}

void Socket::Close() {
  // The flag is set before the shutdown, so a thread woken by it finds closed_ true and reports a
  // local close. The exchange lets only the first call through.
  if (closed_.exchange(true)) return;
  ::shutdown(fd_, SHUT_RDWR);
}

void Socket::SetLingerZero() {
  linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

namespace {
std::atomic<std::int64_t> g_retry_binds_until{0};  // steady clock, nanoseconds since its epoch
}  // namespace

void RetryBindsInUseUntil(std::chrono::steady_clock::time_point until) {
  g_retry_binds_until = until.time_since_epoch().count();
}

// Takes the errno of the bind just made. The window starts at 0, so no bind is retried until
// RetryBindsInUseUntil has set one; inside it, each call blocks the calling thread for about 20
// ms.
bool BindAgain(int err) {
  if (err != EADDRINUSE) return false;
  if (std::chrono::steady_clock::now().time_since_epoch().count() >= g_retry_binds_until.load()) return false;
  ::usleep(20 * 1000);
  return true;
}

namespace {
// Every interface, IPv6 and IPv4 on one socket; -1 where the machine has no IPv6.
int ListenDualStack(const std::string& port) {
  char* end = nullptr;
  long p = std::strtol(port.c_str(), &end, 10);
  // A service name such as "http" stops strtol early and gives -1, which leaves it to the
  // resolver. The empty port needs its own test, as strtol would read it as 0.
  if (port.empty() || *end != 0 || p < 0 || p > 65535) return -1;
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1, zero = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_any;
  a.sin6_port = htons(static_cast<uint16_t>(p));
  int bound = 0;
  while ((bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a)) != 0 && BindAgain(errno)) {
  }
  if (bound != 0 || ::listen(fd, SOMAXCONN) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
}  // namespace

// Reads the setting from a fresh, unbound socket, which shows what the system gives new ones. only
// starts at 1, and a failed query gives false as well.
bool DualStackByDefault() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int only = 1;
  socklen_t len = sizeof only;
  const bool ok = ::getsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, &len) == 0 && only == 0;
  ::close(fd);
  return ok;
}

namespace {
Error InvalidPort(const std::string& port) {
  return Error("listen tcp: address " + port + ": invalid port", ErrorCode::kInvalid);
}
}  // namespace

Status CheckListenPort(int64_t port) {
  if (port >= 0 && port <= 65535) return Status::Ok();
  return InvalidPort(std::to_string(port));
}

Status CheckListenAddress(const std::string& address) {
  // A decimal port is range-checked here: the resolver would wrap 70000 into 4464.
  if (auto colon = address.rfind(':'); colon != std::string::npos) {
    const std::string port = address.substr(colon + 1);
    std::string_view digits = port;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
      // strtoll sets errno only on failure, so an old ERANGE must be cleared first. Text that is
      // not a signed decimal number skips this check and goes to the resolver; "-1" is parsed and
      // refused.
      errno = 0;
      const long long p = std::strtoll(port.c_str(), nullptr, 10);
      if (errno == ERANGE || !CheckListenPort(p).ok()) return InvalidPort(port);
    }
  }
  return Status::Ok();
}

Result<std::shared_ptr<Listener>> Listen(const std::string& address) {
  if (auto st = CheckListenAddress(address); !st.ok()) return st.error();
  if (auto colon = address.rfind(':'); colon == 0) {
    // A -1 is not final: the resolver path below tries again and supplies the error text if that
    // fails too.
    if (int fd = ListenDualStack(address.substr(1)); fd >= 0) return std::shared_ptr<Listener>(std::make_shared<TcpListener>(fd));
  }
  auto res = Resolve(address, true);
  if (!res.ok()) return res.error();
  // Only the first address of the resolver's list is used.
  addrinfo* ai = res.value();
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) {
    freeaddrinfo(ai);
    return Error(gofmt::Sprintf("listen tcp %s: socket: %s", address, std::strerror(errno)));
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int bound = 0;
  while ((bound = ::bind(fd, ai->ai_addr, ai->ai_addrlen)) != 0 && BindAgain(errno)) {
  }
  if (bound != 0 || ::listen(fd, SOMAXCONN) != 0) {
    // Saved at once, because freeaddrinfo and close may change errno before the message is built.
    int err = errno;
    freeaddrinfo(ai);
    ::close(fd);
    return Error(gofmt::Sprintf("listen tcp %s: bind: %s", address, std::strerror(err)));
  }
  freeaddrinfo(ai);
  return std::shared_ptr<Listener>(std::make_shared<TcpListener>(fd));
}

// Tries only the first resolved address, and connect blocks the caller until the system settles
// it.
Result<std::shared_ptr<Socket>> Dial(const std::string& address) {
  auto res = Resolve(address, false);
  if (!res.ok()) return res.error();
  addrinfo* ai = res.value();
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0 || ::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
    int err = errno;
    freeaddrinfo(ai);
    if (fd >= 0) ::close(fd);
    return Error(gofmt::Sprintf("dial tcp %s: connect: %s", address, std::strerror(err)));
  }
  freeaddrinfo(ai);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return std::make_shared<Socket>(fd);
}

bool IsTemporaryAcceptError(int err) {
  switch (err) {
    case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM:          // resources come back
    case ECONNABORTED: case ECONNRESET: case EPROTO: case EPERM:  // that one peer is gone
    case ETIMEDOUT: case EAGAIN:
    case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN: case ENONET:  // pending network errors
    case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

long SendFile(int sock, int fd, std::uint64_t offset, std::size_t n) {
  // sendfile advances this local offset and leaves the file's own position alone, so callers can
  // share one descriptor. The count may be below n, and the caller then goes on from offset plus
  // that count.
  off_t at = static_cast<off_t>(offset);
  for (;;) {
    ssize_t sent = ::sendfile(sock, fd, &at, n);
    if (sent >= 0) return static_cast<long>(sent);
    if (errno != EINTR) return errno == EWOULDBLOCK ? -EAGAIN : -errno;
  }
}

void CloseFd(int fd) { ::close(fd); }

int OpenSocket(int family, int type, int protocol) { return ::socket(family, type | SOCK_CLOEXEC, protocol); }

// Counts only what the kernel still holds; bytes a Socket has already received into its own buffer
// do not show here.
bool BytesWaiting(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 && n > 0;
}

std::string HostNetwork(const std::string& host) {
  in6_addr a6{};
  if (host.find(':') == std::string::npos || ::inet_pton(AF_INET6, host.c_str(), &a6) != 1) return host;
  char text[INET6_ADDRSTRLEN] = {0};
  if (IN6_IS_ADDR_V4MAPPED(&a6)) {
    ::inet_ntop(AF_INET, a6.s6_addr + 12, text, sizeof text);
    return text;
  }
  // Clearing the lower 8 of 16 bytes keeps the first 64 bits, so 2001:db8:1:2:3:4:5:6 gives
  // "2001:db8:1:2::/64".
  std::memset(a6.s6_addr + 8, 0, 8);
  ::inet_ntop(AF_INET6, &a6, text, sizeof text);
  return std::string(text) + "/64";
}

void RaiseOpenFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == lim.rlim_max) return;
  rlimit raised = lim;
  raised.rlim_cur = lim.rlim_max;
  // An unlimited hard limit is more than the kernel hands out: the kernel's own cap.
  if (::setrlimit(RLIMIT_NOFILE, &raised) != 0 && lim.rlim_max == RLIM_INFINITY) {
    // Only the soft limit is lowered, to 1048576; the hard limit in raised stays as it was read.
    raised.rlim_cur = 1 << 20;
    (void)::setrlimit(RLIMIT_NOFILE, &raised);
  }
}

long OpenFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<long>(lim.rlim_cur);
}

}  // namespace vdr::platform
