/*
 * Wraps blocking TCP sockets: Listen and Dial resolve an address and open a descriptor,
 * TcpListener turns accepted descriptors into Socket objects, and Socket reads and writes whole
 * buffers. Closing has two stages throughout: Close sets a flag and shuts the descriptor down,
 * which wakes a blocked thread, while the destructor releases the descriptor. The number therefore
 * cannot be reused by the kernel while another thread still holds the object and calls into it.
 * The flag also lets errors caused by a local close read as such.
 */
#include "pkg/ltcp/socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qellib/common/gofmt/gofmt.h"

namespace vdr::ltcp {
namespace {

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
    inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    port = ntohs(a->sin6_port);
    // Brackets keep the port apart from the address's own colons, as in [::1]:80, the form Resolve
    // accepts.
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
  // The last colon splits off the port, so [::1]:80 gives host [::1] and port 80.
  auto colon = address.rfind(':');
  if (colon == std::string::npos) return Error("address " + address + ": missing port in address");
  std::string host = address.substr(0, colon), port = address.substr(colon + 1);
  // getaddrinfo wants an IPv6 address without its brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (passive) hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  // An empty host, as in ":80", is passed as null: with AI_PASSIVE that means the wildcard
  // address, without it loopback. On success the caller owns the list and must free it with
  // freeaddrinfo.
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) return Error(gofmt::Sprintf("lookup %s: %s", address, gai_strerror(rc)));
  return res;
}

class TcpListener : public Listener {
 public:
  // The address is read back from the bound descriptor, so listening on port 0 reports the port
  // the kernel picked.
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
      if (err == EINTR && !closed_) continue;
      // The flag is tested before the errno is used, so a failure caused by Close is reported as a
      // closed listener and not classified by its errno.
      if (closed_) break;
      r.error = Error(gofmt::Sprintf("accept tcp %s: %s", addr_, std::strerror(err)));
      r.temporary = IsTemporaryAcceptError(err);
      return r;
    }
    r.error = Error(gofmt::Sprintf("accept tcp %s: use of closed network connection", addr_));
    return r;
  }

  void Close() override {
    // The exchange lets one caller through; repeated or concurrent calls do nothing.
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

// Both addresses are taken while the socket is connected, since getpeername can fail once the peer
// is gone and error texts still need them.
Socket::Socket(int fd) : fd_(fd), local_(LocalOf(fd)), remote_(RemoteOf(fd)) {}

Socket::~Socket() { ::close(fd_); }

Error Socket::OpError(const char* op, int err) const {
  // After a local Close the errno is only a side effect of the shutdown, so the text names the
  // close instead.
  const char* why = closed_ ? "use of closed network connection" : std::strerror(err);
  return Error(gofmt::Sprintf("%s tcp %s->%s: %s", op, local_, remote_, why));
}

// Loops because recv may return fewer bytes than asked: for n = 4, reads of 1 and 3 complete it.
// On an error the bytes already read are consumed and their count is not reported.
Status Socket::ReadFull(uint8_t* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t k = ::recv(fd_, buf + got, n - got, 0);
    if (k > 0) {
      got += static_cast<size_t>(k);
      continue;
    }
    if (k < 0 && errno == EINTR) continue;
    // Must precede the zero test: a local shutdown also makes recv return 0, which would otherwise
    // pass for the peer's end of stream.
    if (closed_) return OpError("read", 0);
    // Zero bytes so far means the peer ended between two reads; a partial buffer means it ended
    // inside one.
    if (k == 0) return Error(got == 0 ? "EOF" : "unexpected EOF");
    return OpError("read", errno);
  }
  return Status::Ok();
}

Status Socket::WriteAll(const uint8_t* buf, size_t n) {
  size_t put = 0;
  while (put < n) {
    // MSG_NOSIGNAL turns a write to a broken connection into an EPIPE error instead of a SIGPIPE
    // that could end the process. After a failure part of the buffer may already be sent, so
    // repeating the whole call would duplicate bytes.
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
  if (closed_.exchange(true)) return;
  ::shutdown(fd_, SHUT_RDWR);
}

void Socket::SetLingerZero() {
  // Linger on with a timeout of 0 makes the final close drop unsent data and reset the connection,
  // so it has to be set before the descriptor is released.
  linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

Result<std::shared_ptr<Listener>> Listen(const std::string& address) {
  auto res = Resolve(address, true);
  if (!res.ok()) return res.error();
  // Only the first resolved address is tried.
  addrinfo* ai = res.value();
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) {
    freeaddrinfo(ai);
    return Error(gofmt::Sprintf("listen tcp %s: socket: %s", address, std::strerror(errno)));
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    // Saved at once, because freeaddrinfo and close may overwrite errno.
    int err = errno;
    freeaddrinfo(ai);
    ::close(fd);
    return Error(gofmt::Sprintf("listen tcp %s: bind: %s", address, std::strerror(err)));
  }
  freeaddrinfo(ai);
  return std::shared_ptr<Listener>(std::make_shared<TcpListener>(fd));
}

Result<std::shared_ptr<Socket>> Dial(const std::string& address) {
  auto res = Resolve(address, false);
  if (!res.ok()) return res.error();
  addrinfo* ai = res.value();
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0 || ::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
    int err = errno;
    freeaddrinfo(ai);
    // The descriptor is negative when socket() itself failed, and then there is nothing to close.
    if (fd >= 0) ::close(fd);
    return Error(gofmt::Sprintf("dial tcp %s: connect: %s", address, std::strerror(err)));
  }
  freeaddrinfo(ai);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return std::make_shared<Socket>(fd);
}

// True tells the accept loop to wait and retry on the same listener; an errno not listed ends it.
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

}  // namespace vdr::ltcp
