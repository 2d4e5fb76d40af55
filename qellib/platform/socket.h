// TCP stream sockets and listeners, and the process's limit of open files.
//
// Closing never races a blocked reader or writer: Close() shuts the socket down (which
// wakes a thread blocked in recv, send or accept) and the descriptor itself is released
// only when the object is destroyed, after every task that used it has let go.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "qellib/common/result/result.h"

namespace vdr::platform {

class Socket {
 public:
  explicit Socket(int fd);
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Reads exactly n bytes. The end of the stream before any byte gives "EOF", in the middle
  // "unexpected EOF"; a socket closed here gives "... use of closed network connection".
  // These three have code closed.
  // Reads go through the socket's own buffer: one recv takes whatever has arrived, up to
  // 64 KiB, and later calls are served from it, so a stream of small records costs one
  // system call per batch, not per record. One task reads a socket.
  Status ReadFull(uint8_t* buf, size_t n);
  Status WriteAll(const uint8_t* buf, size_t n);
  // Reads what is there, up to n bytes (at least one): what the buffer holds first, else
  // straight from the socket. The end of the stream gives "EOF".
  Result<size_t> Read(uint8_t* buf, size_t n);
  // Looking ahead without reading: Fill waits until the socket's buffer holds at least n
  // bytes (n at most 64 KiB) and fails as ReadFull does, keeping what has arrived; Buffered
  // gives the bytes received and not yet read; Consume(n) reads n of them (n at most their
  // count) as if they had been read.
  Status Fill(size_t n);
  std::pair<const uint8_t*, size_t> Buffered() const { return {rbuf_.get() + rpos_, rend_ - rpos_}; }
  void Consume(size_t n) { rpos_ += std::min(n, rend_ - rpos_); }
  // Reads (ReadFull and Read) fail with "read tcp L->R: i/o timeout" (code timeout) once the
  // deadline has passed; a time point of zero clears it. Safe to set from any thread.
  void SetReadDeadline(std::chrono::steady_clock::time_point t);
  // Shuts both directions down; idempotent.
  void Close();
  bool Closed() const { return closed_.load(); }
  // SO_LINGER 0: the final close drops unsent data and resets the peer.
  void SetLingerZero();

  const std::string& LocalAddr() const { return local_; }
  const std::string& RemoteAddr() const { return remote_; }
  std::string Network() const { return "tcp"; }
  int Fd() const { return fd_; }
  // Gives the descriptor up to a new owner (an event loop's socket); this object then
  // closes nothing.
  int Detach() { return std::exchange(fd_, -1); }

 private:
  Error OpError(const char* op, int err) const;
  // Waits until the socket can be read or the read deadline passes.
  Status WaitReadable();
  static constexpr size_t kReadBuffer = 64 * 1024;
  int fd_;
  std::atomic<int64_t> read_deadline_{0};  // steady_clock ticks; 0: none
  std::atomic<bool> closed_{false};
  std::string local_, remote_;
  std::unique_ptr<uint8_t[]> rbuf_;  // made by the first buffered read
  size_t rpos_ = 0, rend_ = 0;       // the bytes received and not yet read: [rpos_, rend_)
};

// What one accept gives: a socket, or an error and whether it is worth retrying.
struct AcceptResult {
  std::shared_ptr<Socket> socket;
  std::optional<Error> error;
  bool temporary = false;
};

class Listener {
 public:
  virtual ~Listener() = default;
  virtual AcceptResult Accept() = 0;
  // Stops accepting; a blocked Accept returns with an error.
  virtual void Close() = 0;
  virtual std::string Addr() const = 0;
  virtual std::string Network() const { return "tcp"; }
};

// Whether a listener can take the configured port: 0 (the system picks a free one) to
// 65535; any other number fails with "listen tcp: address <port>: invalid port", never
// being taken as another port. Every listener of a configured port checks it first.
Status CheckListenPort(int64_t port);
// The same check of the decimal port of a "host:port" address, the first thing Listen does,
// for a caller that reports the port before it listens.
Status CheckListenAddress(const std::string& address);

// A hand-over: the instance this one has just ended may still hold its ports for a few
// milliseconds, so until `until` a bind that finds its address in use is tried again
// (every 20 ms) instead of failing. Outside that window a bind fails at once.
void RetryBindsInUseUntil(std::chrono::steady_clock::time_point until);
// Whether a bind that failed with the error number `err` is to be tried again; pauses first.
bool BindAgain(int err);

// Listens on "host:port" (port 0 picks a free one; Addr() tells which). An empty host
// listens on every interface, IPv6 and IPv4 alike where the machine has IPv6; an IPv4
// peer then shows as a.b.c.d:port. A numeric port outside 0 to 65535 fails as
// CheckListenPort says.
Result<std::shared_ptr<Listener>> Listen(const std::string& address);

// Dials "host:port" (client links, tests and load drivers).
Result<std::shared_ptr<Socket>> Dial(const std::string& address);

// Whether an accept error is worth retrying: the errors that a pending connection or
// a passing lack of resources give (out of descriptors or memory, a connection aborted
// or reset before it was taken, network errors the kernel reports on the new socket).
bool IsTemporaryAcceptError(int err);

// Sends up to `n` bytes of file `fd` from `offset` on non-blocking socket `sock`, straight
// from the file: the count sent, or minus the error number (-EAGAIN: the socket takes
// nothing now).
long SendFile(int sock, int fd, std::uint64_t offset, std::size_t n);

// Closes a descriptor (a socket the HTTP server has handed over).
void CloseFd(int fd);
// A new socket of that family, type and protocol (the HTTP client's connections), or -1.
int OpenSocket(int family, int type, int protocol);

// Whether bytes have arrived on socket `fd` that nobody has read yet.
bool BytesWaiting(int fd);

// The network a host address stands for: an IPv4 address itself (an IPv4-mapped IPv6 one
// as IPv4), an IPv6 address as its /64 ("2001:db8:1:2::/64"); any other text as it is.
std::string HostNetwork(const std::string& host);

// Raises the process's soft limit of open files to its hard limit (the kernel's own cap
// when the hard limit is unlimited); nothing when that is refused.
void RaiseOpenFileLimit();
// The soft limit of open files in force, or -1 when unlimited or unknown.
long OpenFileLimit();

}  // namespace vdr::platform
