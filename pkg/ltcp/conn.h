// One accepted connection: its socket, id, bounded queues and three tasks. The read task
// decodes and dispatches messages, the write task drains the send queue onto the socket,
// the handle task passes handler calls and fired timers to the worker pool. Writers never
// touch the socket, and the close sequence runs exactly once, whoever starts it.
#pragma once

#include <any>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pkg/ltcp/chan.h"
#include "pkg/ltcp/message.h"
#include "pkg/ltcp/socket.h"
#include "pkg/ltcp/timingwheel.h"

namespace vdr::ltcp {

class Server;

// A message waiting for its registered handler.
struct MessageHandler {
  MessagePtr message;
  HandlerFunc handler;
};

class ServerConn : public WriteCloser, public std::enable_shared_from_this<ServerConn> {
 public:
  // Makes the queues (the server's buffer size deep) and the context; nothing runs yet.
  ServerConn(int64_t id, std::shared_ptr<Server> server, std::shared_ptr<Socket> socket);
  ~ServerConn() override;

  // Calls onConnect, then starts the read, write and handle tasks. A connection that
  // onConnect refuses (false) starts none: it reads and writes nothing and stays registered
  // until it is closed (Idle).
  void Start();
  // Refused by onConnect: no task of its own runs.
  bool Idle() const {
    std::lock_guard lk(state_mu_);
    return idle_;
  }
  // Runs the close sequence once. Later callers wait until it has finished; a call from
  // inside the sequence (the close callback closing its own connection) or from one of this
  // connection's tasks while another thread closes it returns at once, since the sequence
  // cannot finish before that caller returns.
  void Close() override;
  // Encodes and queues without waiting: "would block" when 256 messages wait already,
  // "server has been closed" once the connection has closed.
  Status Write(MessagePtr msg) override;

  int64_t NetID() const { return netid_; }
  std::string Name() const;
  void SetName(std::string name);
  int64_t HeartBeat() const;  // nanoseconds since the Unix epoch of the last decoded message
  void SetHeartBeat(int64_t ns);
  std::string RemoteAddr() const { return socket_->RemoteAddr(); }
  std::string LocalAddr() const { return socket_->LocalAddr(); }
  Server* Belong() const { return server_.get(); }

  void SetContextValue(const std::string& key, std::any value);
  std::any ContextValue(const std::string& key) const;
  ContextPtr Ctx() const;

  // Timers through the server's wheel; the callback runs on the worker pool with the time
  // it runs and the connection. A timer started after the close is not cancelled by it.
  int64_t RunAt(clock::TimePoint when, TimerCallback cb);
  int64_t RunAfter(clock::Duration after, TimerCallback cb);
  int64_t RunEvery(clock::Duration interval, TimerCallback cb);
  void CancelTimer(int64_t timer_id);
  void AddPendingTimer(int64_t timer_id);

  // Server side: a fired timer for the handle task (waits while the queue is full; dropped
  // when the connection closes or ctx is cancelled first).
  void PutTimer(OnTimeOut timeout, const ContextPtr& ctx);
  // Server side (Stop): shut the socket so that the read task ends and closes.
  void CloseSocket() { socket_->Close(); }

 private:
  enum class CloseState { Open, Running, Done };

  void RunTask(void (ServerConn::*loop)(), const char* name);
  void ReadLoop();
  void WriteLoop();
  void HandleLoop();
  void CloseSequence();
  void LogCancel(const char* conn_text, const char* server_text) const;
  bool PutHandler(MessageHandler mh);
  // Waits for handler or timer entries and takes all that are queued; false when cancelled.
  bool TakeHandleItems(std::deque<MessageHandler>& handlers, std::deque<OnTimeOut>& timers);
  int64_t AddTimer(clock::TimePoint when, clock::Duration interval, TimerCallback cb);

  const int64_t netid_;
  const std::shared_ptr<Server> server_;
  const std::shared_ptr<Socket> socket_;
  const size_t depth_;

  // The tasks wait on cancel_ctx_ (a child of the server's context); ctx_ adds the value
  // bindings and changes under mu_.
  ContextPtr cancel_ctx_;
  CancelFunc cancel_;

  mutable std::mutex mu_;  // name_, heart_, pending_, ctx_
  std::string name_;
  int64_t heart_;
  std::optional<std::vector<int64_t>> pending_;
  ContextPtr ctx_;

  Chan<Bytes> send_;

  std::mutex handle_mu_;  // the handler and timer queues, both read by the handle task
  std::condition_variable handle_cv_;
  std::deque<MessageHandler> handlers_;
  std::deque<OnTimeOut> timers_;
  bool handle_closed_ = false;

  mutable std::mutex state_mu_;  // tasks, idle_ and the run-once close guard
  std::condition_variable state_cv_;
  std::set<std::thread::id> task_threads_;
  int running_tasks_ = 0;
  bool idle_ = false;
  CloseState close_state_ = CloseState::Open;
  std::thread::id closer_;
};

// The connection behind a callback's WriteCloser (nullptr for another kind).
std::shared_ptr<ServerConn> AsServerConn(const WriteCloserPtr& wc);

}  // namespace vdr::ltcp
