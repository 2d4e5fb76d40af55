// A general TCP server: accepts connections on one or more listeners, gives each a
// process-wide 64-bit id (0, 1, 2, ... never reused), keeps it in a registry and runs it as
// a ServerConn with its own read, write and handle tasks. Incoming bytes are cut into
// messages by the codec; outgoing messages are encoded at once and queued, so no writer
// waits for the network.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "pkg/ltcp/conn.h"
#include "pkg/ltcp/options.h"
#include "pkg/ltcp/timingwheel.h"
#include "pkg/ltcp/waitgroup.h"
#include "qellib/net/fdbudget/fdbudget.h"

namespace vdr::ltcp {

class Server : public std::enable_shared_from_this<Server> {
 public:
  static constexpr size_t kMaxConnections = 1000;
  // An accept lists the known connections then registered, oldest first, at most this many;
  // one line counts the rest.
  static constexpr size_t kListedConns = 32;

  // Serves one listener in the caller's thread until it fails for good; a temporary accept
  // error is retried after 5 ms, doubling up to 1 s. On a stopped server the listener is
  // closed and "server has been closed" returned.
  Status Start(std::shared_ptr<Listener> listener);
  // Closes the listeners and every connection, waits for each close sequence, then ends
  // the process with status 0 through qellog::Exit. Not to be called from a connection's
  // own task, whose close it would wait for.
  [[noreturn]] void Stop();
  // True once Stop has begun: a listener ending then is the shut-down, not a failure.
  bool Stopping() const { return stopping_.load(); }

  // Writes to every registered connection; a failing one is logged and skipped.
  void Broadcast(const MessagePtr& msg);
  // "conn id %d not found", or the connection's write result.
  Status Unicast(int64_t id, const MessagePtr& msg);
  std::shared_ptr<ServerConn> Conn(int64_t id) const;  // nullptr when not registered
  size_t ConnsSize() const;
  // Connections registered or still running their close sequence.
  int64_t LiveConns() const { return live_.load(); }
  // Installs a periodic callback on every connection accepted from now on.
  void Sched(clock::Duration interval, OnScheduleFunc f);

  const Options& Opts() const { return opts_; }
  const ContextPtr& Ctx() const { return ctx_; }
  TimingWheel& Timing() { return *timing_; }

  // For connections: leave the registry, and count their close sequence done.
  void RemoveConn(int64_t id);
  void ConnDone() {
    fdbudget::Give(fdbudget::Use::kGateway);  // its socket is closed
    live_.fetch_sub(1);
    wg_.Done();
  }

  explicit Server(Options opts);  // use NewServer
  ~Server();

 private:
  void TimeOutLoop();
  void LogConns() const;
  bool WaitOrCancelled(clock::Duration d);

  const Options opts_;
  ContextPtr ctx_;
  CancelFunc cancel_;
  mutable std::mutex conns_mu_;
  std::map<int64_t, std::shared_ptr<ServerConn>> conns_;
  std::unique_ptr<TimingWheel> timing_;
  WaitGroup wg_;
  std::atomic<int64_t> live_{0};
  std::atomic<bool> stopping_{false};
  // Sockets refused at the cap in the current episode (logged at its first and its end).
  std::atomic<uint64_t> refused_at_cap_{0};
  std::mutex mu_;  // lis_, interv_, sched_ and the cancel call of Stop
  std::optional<std::set<std::shared_ptr<Listener>>> lis_;
  clock::Duration interv_{0};
  OnScheduleFunc sched_;
};

// Applies the options in order, fills the defaults (TypeLengthValueCodec, 20 workers,
// queues 256 deep), makes the process-wide worker pool anew and starts the server's wheel.
std::shared_ptr<Server> NewServer(const std::vector<ServerOption>& options = {});
template <class... Opts>
std::shared_ptr<Server> NewServer(ServerOption first, Opts... rest) {
  return NewServer(std::vector<ServerOption>{std::move(first), std::move(rest)...});
}

}  // namespace vdr::ltcp
