// Stream sockets and listeners over POSIX TCP.
//
// Closing never races a blocked reader or writer: Close() shuts the socket down (which
// wakes a thread blocked in recv, send or accept) and the descriptor itself is released
// only when the object is destroyed, after every task that used it has let go.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qellib/common/result/result.h"

namespace vdr::ltcp {

class Socket {
 public:
  explicit Socket(int fd);
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Reads exactly n bytes. The end of the stream before any byte gives "EOF", in the middle
  // "unexpected EOF"; a socket closed here gives "... use of closed network connection".
  Status ReadFull(uint8_t* buf, size_t n);
  Status WriteAll(const uint8_t* buf, size_t n);
  // Shuts both directions down; idempotent.
  void Close();
  bool Closed() const { return closed_.load(); }
  // SO_LINGER 0: the final close drops unsent data and resets the peer.
  void SetLingerZero();

  const std::string& LocalAddr() const { return local_; }
  const std::string& RemoteAddr() const { return remote_; }
  std::string Network() const { return "tcp"; }
  int Fd() const { return fd_; }

 private:
  Error OpError(const char* op, int err) const;
  int fd_;
  std::atomic<bool> closed_{false};
  std::string local_, remote_;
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

// Listens on "host:port" (port 0 picks a free one; Addr() tells which).
Result<std::shared_ptr<Listener>> Listen(const std::string& address);

// Dials "host:port" (tests and load drivers).
Result<std::shared_ptr<Socket>> Dial(const std::string& address);

// Whether an accept error is worth retrying: the errors that a pending connection or
// a passing lack of resources give (out of descriptors or memory, a connection aborted
// or reset before it was taken, network errors the kernel reports on the new socket).
bool IsTemporaryAcceptError(int err);

}  // namespace vdr::ltcp
