/*
 * Runs one TCP connection on three detached threads: one decodes messages, one writes queued bytes
 * and one dispatches handler and timer calls. A decoded message goes to its registered handler
 * through a bounded queue, or straight to on_message on the reading thread, while Write encodes on
 * the caller's thread and queues for the writing one. The first task to end calls Close, and the
 * close sequence cancels the context so that the others stop too. Three mutexes split the state:
 * mu_ for name, heartbeat, context and pending timers, handle_mu_ for the handle queues, state_mu_
 * for tasks and closing.
 */
#include "pkg/ltcp/stream_conn.h"

#include "pkg/ltcp/atomic.h"
#include "pkg/ltcp/errors.h"
#include "pkg/ltcp/metrics.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/fault.h"
#include "qellib/common/qellog/qellog.h"

namespace vdr::ltcp {
namespace {

AtomicInt64 net_identifier(0);

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock::Now().time_since_epoch()).count();
}

}  // namespace

int64_t NewNetID() { return net_identifier.GetAndIncrement(); }
void ResetNetIDsForTest() { net_identifier.Set(0); }

// The loops run through here because an exception that leaves a thread's function would terminate
// the whole process.
void Guarded(const std::string& what, const std::function<void()>& f) {
  const std::string prefix = what.empty() ? "" : what + " ";
  try {
    f();
  } catch (const std::exception& e) {
    qellog::Faultf("%spanics: %v", prefix, e.what());
  } catch (...) {
    qellog::Faultf("%spanics: %v", prefix, "unknown fault");
  }
}

// The initializers rely on the declaration order in the class: opts_ before depth_, socket_ before
// name_, depth_ before send_. The socket must not be null, as its address becomes the first name.
// A buffer_size of 0 or less gives a depth of 256, and that depth bounds the send, handler and
// timer queues separately.
StreamConn::StreamConn(int64_t id, Options opts, std::shared_ptr<Socket> socket, ContextPtr parent, ContextPtr outer)
    : netid_(id),
      opts_(std::move(opts)),
      socket_(std::move(socket)),
      depth_(static_cast<size_t>(opts_.buffer_size < 1 ? 256 : opts_.buffer_size)),
      outer_(std::move(outer)),
      name_(socket_->RemoteAddr()),
      heart_(NowNanos()),
      pending_(std::vector<int64_t>{}),
      send_(depth_) {
  cancel_ctx_ = Context::WithCancel(parent, &cancel_);
  // ctx_ starts as the cancel context and is later replaced by wrappers that add values;
  // cancel_ctx_ itself stays the same, so the tasks read it without mu_.
  ctx_ = cancel_ctx_;
}

StreamConn::~StreamConn() = default;

std::string StreamConn::Name() const {
  std::lock_guard lk(mu_);
  return name_;
}
void StreamConn::SetName(std::string name) {
  std::lock_guard lk(mu_);
  name_ = std::move(name);
}
int64_t StreamConn::HeartBeat() const {
  std::lock_guard lk(mu_);
  return heart_;
}
void StreamConn::SetHeartBeat(int64_t ns) {
  std::lock_guard lk(mu_);
  heart_ = ns;
}

void StreamConn::SetContextValue(const std::string& key, std::any value) {
  std::lock_guard lk(mu_);
  // Wraps the current context instead of changing it, so whoever took Ctx() earlier keeps the one
  // they got.
  ctx_ = Context::WithValue(ctx_, key, std::move(value));
}

std::any StreamConn::ContextValue(const std::string& key) const {
  std::lock_guard lk(mu_);
  return ctx_->Value(key);
}

ContextPtr StreamConn::Ctx() const {
  std::lock_guard lk(mu_);
  return ctx_;
}

void StreamConn::Start() {
  if (!quiet_) qellog::Infof("conn start, <%v -> %v>\n", LocalAddr(), RemoteAddr());
  auto self = shared_from_this();
  bool admitted = true;  // a fault inside onConnect admits, as before
  if (auto& on_connect = opts_.on_connect) Guarded("onConnect", [&] { admitted = on_connect(self); });
  bool stopping = false;
  {
    std::lock_guard lk(state_mu_);
    if (close_state_ != CloseState::Open) return;  // closed before it started: nothing to run
    if (!admitted) {
      // Refused: no task runs until its owner closes it; a server stopping meanwhile (whose
      // Stop may have looked for idle connections already) leaves that to this task.
      idle_ = true;
      stopping = cancel_ctx_->Cancelled();
    } else {
      // All three are counted before any thread exists, under the same lock as the state check, so
      // a Close arriving right now waits for tasks that have not begun yet.
      running_tasks_ += 3;
    }
  }
  if (!admitted) {
    if (stopping) Close();
    return;
  }
  // Each thread holds its own reference, which keeps the connection alive until its loop and the
  // Close after it have returned.
  std::thread([self] { self->RunTask(&StreamConn::ReadLoop, "readLoop"); }).detach();
  std::thread([self] { self->RunTask(&StreamConn::WriteLoop, "writeLoop"); }).detach();
  std::thread([self] { self->RunTask(&StreamConn::HandleLoop, "handleLoop"); }).detach();
}

void StreamConn::RunTask(void (StreamConn::*loop)(), const char* name) {
  {
    std::lock_guard lk(state_mu_);
    task_threads_.insert(std::this_thread::get_id());
  }
  Guarded("", [&] { (this->*loop)(); });
  {
    // Counted down before closing, so the close sequence may run in this very task.
    std::lock_guard lk(state_mu_);
    // Without its id in the set this thread counts as an outsider in Close and WaitTasks. If the
    // reader ends first, the count goes from 3 to 2 and its Close waits for 0.
    task_threads_.erase(std::this_thread::get_id());
    --running_tasks_;
    state_cv_.notify_all();
  }
  qellog::Debugf("%s ended, conn id %d", name, netid_);
  Close();
}

void StreamConn::LogCancel(const char* conn_text, const char* outer_text) const {
  qellog::Debug(outer_ && outer_->Cancelled() ? outer_text : conn_text);
}

// Cancellation is looked at only between messages, so a Decode that is waiting on the socket ends
// through CloseSocket or the peer.
void StreamConn::ReadLoop() {
  auto self = shared_from_this();
  const auto& opts = opts_;
  for (;;) {
    if (cancel_ctx_->Cancelled()) {
      LogCancel("从conn接收取消信号", "从服务器接收取消信号");
      return;
    }
    auto decoded = opts.codec->Decode(*socket_);
    if (!decoded.ok()) {
      qellog::Errorf("error decoding message %v", decoded.error().text);
      // An error that IsUndefined accepts still counts as a sign of life: the heartbeat moves and
      // reading goes on. Other decode errors end the task and with it the connection.
      if (IsUndefined(decoded.error())) {
        SetHeartBeat(NowNanos());
        continue;
      }
      return;
    }
    SetHeartBeat(NowNanos());
    MessagePtr msg = std::move(decoded.value());
    if (!msg) continue;  // a codec that gives nothing has nothing to dispatch
    auto entry = LookupMessage(msg->MessageNumber());
    if (entry && entry->handler) {
      // Waits while the handler queue is full, which holds back further reading from the socket.
      // On false the loop goes round to the cancellation check.
      if (!PutHandler(MessageHandler{msg, entry->handler})) continue;
    } else if (opts.on_message) {
      // Runs on the reading thread, so the next message is not decoded until it returns. An
      // exception from it reaches the guard in RunTask, which ends the loop and closes the
      // connection.
      opts.on_message(msg, self);
    } else {
      qellog::Warnf("no handler or onMessage() found for message %d", msg->MessageNumber());
    }
  }
}

void StreamConn::WriteLoop() {
  while (auto bytes = send_.Take(*cancel_ctx_)) {
    if (bytes->empty()) continue;
    if (auto st = socket_->WriteAll(bytes->data(), bytes->size()); !st.ok()) {
      qellog::Errorf("error writing data %v", st.ErrorText());
      break;
    }
  }
  if (cancel_ctx_->Cancelled()) LogCancel("receiving cancel signal from conn", "receiving cancel signal from server");
  // What is still queued goes out only if the socket still takes it; each failure is logged.
  while (auto bytes = send_.TryTake()) {
    if (bytes->empty()) continue;
    if (auto st = socket_->WriteAll(bytes->data(), bytes->size()); !st.ok())
      qellog::Errorf("error writing data %v", st.ErrorText());
  }
}

// False means that the wait was cancelled or the queue closed, and the message is dropped. With a
// depth of 256, the 257th waiting message blocks here until TakeHandleItems empties the queue.
bool StreamConn::PutHandler(MessageHandler mh) {
  std::unique_lock lk(handle_mu_);
  if (!WaitUntil(lk, handle_cv_, *cancel_ctx_, [&] { return handle_closed_ || handlers_.size() < depth_; }) ||
      handle_closed_)
    return false;
  handlers_.push_back(std::move(mh));
  handle_cv_.notify_all();
  return true;
}

void StreamConn::PutTimer(OnTimeOut timeout, const Context& ctx) {
  std::unique_lock lk(handle_mu_);
  // The wait follows the caller's ctx, not this connection's, so handle_closed_ is what releases a
  // caller stuck on a full queue when only this connection closes.
  if (!WaitUntil(lk, handle_cv_, ctx, [&] { return handle_closed_ || timers_.size() < depth_; }) || handle_closed_)
    return;
  timers_.push_back(std::move(timeout));
  handle_cv_.notify_all();
}

bool StreamConn::TakeHandleItems(std::deque<MessageHandler>& handlers, std::deque<OnTimeOut>& timers) {
  std::unique_lock lk(handle_mu_);
  if (!WaitUntil(lk, handle_cv_, *cancel_ctx_, [&] { return !handlers_.empty() || !timers_.empty(); }))
    return false;
  // Both arguments must come in empty, since a swap would put their old contents back in the
  // queues. Producers get the full depth again at once: at depth 256, 256 messages can be in work
  // while 256 more wait.
  handlers.swap(handlers_);
  timers.swap(timers_);
  handle_cv_.notify_all();
  return true;
}

void StreamConn::HandleLoop() {
  WriteCloserPtr self = shared_from_this();
  // One wake-up takes every entry that is ready; handler calls go first, in their order.
  std::deque<MessageHandler> handlers;
  std::deque<OnTimeOut> timers;
  while (TakeHandleItems(handlers, timers)) {
    for (auto& mh : handlers) {
      auto ctx = Context::WithValue(Context::WithValue(Ctx(), kMessageCtx, mh.message), kNetIDCtx, netid_);
      // The job owns copies of the handler, context and connection, because Dispatch may run it
      // after this batch has been cleared.
      Status st = Dispatch([h = mh.handler, ctx, self] { h(ctx, self); });
      if (!st.ok()) qellog::Error(st.ErrorText());
      AddTotalHandle();
    }
    for (auto& to : timers) {
      int64_t id = NetIDFromContext(*to.ctx);
      if (id != netid_) qellog::Errorf("timeout net %d, conn net %d, mismatched!", id, netid_);
      Status st = Dispatch([cb = to.callback, self] { cb(clock::Now(), self); });
      if (!st.ok()) qellog::Error(st.ErrorText());
    }
    handlers.clear();
    timers.clear();
  }
  LogCancel("receiving cancel signal from conn", "receiving cancel signal from server");
}

void StreamConn::Close() {
  {
    std::unique_lock lk(state_mu_);
    if (close_state_ == CloseState::Done) return;
    if (close_state_ == CloseState::Running) {
      auto me = std::this_thread::get_id();
      // Waiting here would deadlock, as the sequence itself waits for this task or is running
      // further up this stack.
      if (closer_ == me || task_threads_.count(me)) return;
      state_cv_.wait(lk, [&] { return close_state_ == CloseState::Done; });
      return;
    }
    close_state_ = CloseState::Running;
    closer_ = std::this_thread::get_id();
  }
  // Runs without state_mu_, which the ending tasks need to count themselves down and WaitTasks
  // needs for its wait.
  CloseSequence();
  std::lock_guard lk(state_mu_);
  close_state_ = CloseState::Done;
  state_cv_.notify_all();
}

std::vector<int64_t> StreamConn::CancelAndTakePending() {
  std::vector<int64_t> pending;
  std::lock_guard lk(mu_);
  cancel_();
  if (pending_) pending = std::move(*pending_);
  // No list, unlike an empty one, means closed. With ids 4 and 7 pending, the caller gets both to
  // cancel, and an AddPendingTimer(9) after that records nothing.
  pending_.reset();
  return pending;
}

void StreamConn::WaitTasks() {
  // A task closing its own connection from inside (a callback of the read task) is not
  // waited for: it ends once the sequence has returned to it.
  std::unique_lock lk(state_mu_);
  // A task that closes from inside its loop is still in the set, so 3 running tasks need to fall
  // only to 1; for other callers they must reach 0.
  int self_task = task_threads_.count(std::this_thread::get_id()) ? 1 : 0;
  state_cv_.wait(lk, [&] { return running_tasks_ <= self_task; });
}

void StreamConn::CloseQueues() {
  send_.Close();
  std::lock_guard lk(handle_mu_);
  handle_closed_ = true;
  handle_cv_.notify_all();
}

// An encoding error is returned with nothing queued. Ok means only that the bytes are queued; a
// later socket failure shows up in the log, not here.
Status StreamConn::Write(MessagePtr msg) {
  if (!msg) return Error("asyncWrite error nil message");
  auto bytes = opts_.codec->Encode(*msg);
  if (!bytes.ok()) {
    qellog::Errorf("asyncWrite error %s", bytes.error().text);
    return bytes.error();
  }
  switch (send_.TryPut(std::move(bytes.value()))) {
    case PutResult::Ok:
      return Status::Ok();
    case PutResult::Full:
      return ErrWouldBlock();
    case PutResult::Closed:
      break;
  }
  return ErrServerClosed();
}

int64_t StreamConn::AddTimer(clock::TimePoint when, clock::Duration interval, TimerCallback cb) {
  OnTimeOut to{std::move(cb), Context::WithValue(Ctx(), kNetIDCtx, netid_)};
  int64_t id = Wheel().AddTimer(when, interval, std::move(to));
  // The id is known only once the wheel has answered. A timer without a callback gets -1, which
  // AddPendingTimer ignores.
  AddPendingTimer(id);
  return id;
}

// The empty interval is zero, which the wheel takes as firing once.
int64_t StreamConn::RunAt(clock::TimePoint when, TimerCallback cb) { return AddTimer(when, {}, std::move(cb)); }
int64_t StreamConn::RunAfter(clock::Duration after, TimerCallback cb) {
  return AddTimer(clock::Now() + after, {}, std::move(cb));
}
int64_t StreamConn::RunEvery(clock::Duration interval, TimerCallback cb) {
  // The first call is due one interval from now: with 2 s it is due after 2 s, then 4 s and so on,
  // each up to one 500 ms tick late.
  return AddTimer(clock::Now() + interval, interval, std::move(cb));
}
void StreamConn::CancelTimer(int64_t timer_id) { Wheel().CancelTimer(timer_id); }

void StreamConn::AddPendingTimer(int64_t timer_id) {
  if (timer_id < 0) return;
  std::lock_guard lk(mu_);
  if (pending_) pending_->push_back(timer_id);
}

}  // namespace vdr::ltcp
