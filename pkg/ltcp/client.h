// The client side of the framework: a connection that dials an address and runs the same
// read, write and handle tasks as an accepted one, with options and a timing wheel of its
// own. Its handle task takes fired timers straight from that wheel and calls handlers and
// timer callbacks itself (no worker pool). Its close sequence touches no registry, metric
// or linger, stops its wheel and, with `reconnect` set, dials the address again.
//
// Each dial makes a fresh link (a StreamConn with a new connection id); callbacks and
// handlers see that link as their WriteCloser, so closing it from a callback ends that link
// and, with `reconnect`, leads to the next one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pkg/ltcp/options.h"
#include "pkg/ltcp/stream_conn.h"

namespace vdr::ltcp {

class ClientLink;

class ClientConn : public WriteCloser, public std::enable_shared_from_this<ClientConn> {
 public:
  // The longest wait between two redials: 5 ms after the first failure, doubling up to this.
  static constexpr std::chrono::seconds kMaxRedialDelay{1};

  // Dials `addr` ("host:port") with the options (defaults as a server's); the dial's error
  // when it fails. Nothing runs until Start.
  static Result<std::shared_ptr<ClientConn>> Dial(std::string addr, const std::vector<ServerOption>& options = {});
  ~ClientConn() override;

  // Runs the current link: onConnect, then its three tasks.
  void Start();
  // Closes the current link (its close sequence runs once); with `reconnect` set a redial
  // follows on a task of its own: a failed dial is logged at Error "redial %s error %v,
  // retrying in %d" (address, error, wait in nanoseconds) and tried again after the wait.
  void Close() override;
  // Writes on the current link: "would block" when its send queue is full, "server has been
  // closed" once it has closed (also while a redial is under way).
  Status Write(MessagePtr msg) override;
  // Closes for good: no more redials; returns once the link has closed and a redial under
  // way has ended.
  void Stop();

  // The current link (a new one after each redial), for its id, addresses, heartbeat,
  // context and timers.
  std::shared_ptr<StreamConn> CurrentLink() const;
  const std::string& Addr() const { return addr_; }

  ClientConn(std::string addr, Options opts);  // use Dial

 private:
  friend class ClientLink;
  // Called at the end of a link's close sequence.
  void LinkClosed();
  void Redial();
  // Marks the connection stopped, ends a redial's waits and closes the current link.
  void EndLinks();
  std::shared_ptr<ClientLink> MakeLink(std::shared_ptr<Socket> socket);

  const std::string addr_;
  const Options opts_;
  ContextPtr stop_ctx_;  // cancelled by Stop: ends a redial's waits
  CancelFunc stop_;

  mutable std::mutex mu_;  // link_, stopped_, redialing_
  std::condition_variable redial_cv_;
  std::shared_ptr<ClientLink> link_;
  bool stopped_ = false;
  bool redialing_ = false;
};

}  // namespace vdr::ltcp
