// What an accepted and a dialled connection share: the socket, the id, the bounded send,
// handler and timer queues, the read, write and handle tasks, the heartbeat, the context
// and the pending timers, and the guard that runs the close sequence exactly once. The
// kinds differ in whose options and wheel they use, where handler and timer calls run and
// what their close sequence does (ServerConn, ClientConn).
#pragma once

#include <any>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pkg/ltcp/chan.h"
#include "pkg/ltcp/message.h"
#include "pkg/ltcp/options.h"
#include "pkg/ltcp/socket.h"
#include "pkg/ltcp/timingwheel.h"

namespace vdr::ltcp {

// A message waiting for its registered handler.
struct MessageHandler {
  MessagePtr message;
  HandlerFunc handler;
};

// The next connection id of the process (0, 1, 2, ... never reused), for accepted and
// dialled connections alike.
int64_t NewNetID();
// Test hook: the next connection id is 0 again, as in a fresh process.
void ResetNetIDsForTest();

// Runs f; a fault is logged as "<what> panics: %v" ("panics: %v" for a task) and swallowed.
void Guarded(const std::string& what, const std::function<void()>& f);

class StreamConn : public WriteCloser, public std::enable_shared_from_this<StreamConn> {
 public:
  ~StreamConn() override;

  // Calls onConnect, then starts the read, write and handle tasks. A connection that
  // onConnect refuses (false) starts none: it reads and writes nothing until it is closed
  // (Idle).
  void Start();
  // Refused by onConnect: no task of its own runs.
  bool Idle() const {
    std::lock_guard lk(state_mu_);
    return idle_;
  }
  // A connection its owner does not know (KnownFunc): the framework writes no line of its
  // own for it. Set before the connection starts.
  bool Quiet() const { return quiet_; }
  void SetQuiet(bool quiet) { quiet_ = quiet; }
  // Runs the close sequence once. Later callers wait until it has finished; a call from
  // inside the sequence (the close callback closing its own connection) or from one of this
  // connection's tasks while another thread closes it returns at once, since the sequence
  // cannot finish before that caller returns.
  void Close() override;
  // Encodes and queues without waiting: "would block" when the send queue is full,
  // "server has been closed" once the connection has closed.
  Status Write(MessagePtr msg) override;

  // Encoded messages waiting for the write task, and how many the send queue holds at most.
  size_t Queued() const { return send_.Size(); }
  size_t QueueDepth() const { return depth_; }

  int64_t NetID() const { return netid_; }
  std::string Name() const;
  void SetName(std::string name);
  int64_t HeartBeat() const;  // nanoseconds since the Unix epoch of the last decoded message
  void SetHeartBeat(int64_t ns);
  std::string RemoteAddr() const { return socket_->RemoteAddr(); }
  std::string LocalAddr() const { return socket_->LocalAddr(); }

  void SetContextValue(const std::string& key, std::any value);
  std::any ContextValue(const std::string& key) const;
  ContextPtr Ctx() const;

  // Timers through the connection's wheel; the callback gets the time it runs and the
  // connection. A timer started after the close is not cancelled by it.
  int64_t RunAt(clock::TimePoint when, TimerCallback cb);
  int64_t RunAfter(clock::Duration after, TimerCallback cb);
  int64_t RunEvery(clock::Duration interval, TimerCallback cb);
  void CancelTimer(int64_t timer_id);
  void AddPendingTimer(int64_t timer_id);

  // A fired timer for the handle task (waits while the queue is full; dropped when the
  // connection closes or ctx is cancelled first).
  void PutTimer(OnTimeOut timeout, const Context& ctx);
  // Shuts the socket, so that the read task ends and closes the connection.
  void CloseSocket() { socket_->Close(); }

 protected:
  // `parent` is the context the connection's own is made from (with its value bindings);
  // `outer` is the owner's context whose cancellation the tasks report apart (none for a
  // connection of its own).
  StreamConn(int64_t id, Options opts, std::shared_ptr<Socket> socket, ContextPtr parent, ContextPtr outer);

  const Options& Opts() const { return opts_; }
  Socket& Sock() const { return *socket_; }

  // The wheel the connection's timers go to.
  virtual TimingWheel& Wheel() = 0;
  // Runs a handler or timer call for the handle task; an error is logged there.
  virtual Status Dispatch(std::function<void()> job) = 0;
  // The kind's close sequence, run once by Close.
  virtual void CloseSequence() = 0;

  // Pieces of a close sequence, in this order: cancel the context and take the pending
  // timers away; wait until the tasks have ended; close the queues.
  std::vector<int64_t> CancelAndTakePending();
  void WaitTasks();
  void CloseQueues();

 private:
  enum class CloseState { Open, Running, Done };

  void RunTask(void (StreamConn::*loop)(), const char* name);
  void ReadLoop();
  void WriteLoop();
  void HandleLoop();
  void LogCancel(const char* conn_text, const char* outer_text) const;
  bool PutHandler(MessageHandler mh);
  // Waits for handler or timer entries and takes all that are queued; false when cancelled.
  bool TakeHandleItems(std::deque<MessageHandler>& handlers, std::deque<OnTimeOut>& timers);
  int64_t AddTimer(clock::TimePoint when, clock::Duration interval, TimerCallback cb);

  const int64_t netid_;
  const Options opts_;
  const std::shared_ptr<Socket> socket_;
  const size_t depth_;
  const ContextPtr outer_;

  // The tasks wait on cancel_ctx_; ctx_ adds the value bindings and changes under mu_.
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

  bool quiet_ = false;  // written before the connection is registered and started
  CloseState close_state_ = CloseState::Open;
  std::thread::id closer_;
};

}  // namespace vdr::ltcp
