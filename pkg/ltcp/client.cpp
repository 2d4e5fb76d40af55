/*
 * Keeps a client connection usable across links: ClientConn holds the current ClientLink, and a
 * closed link reports back through LinkClosed, which may start Redial on a detached thread. Redial
 * dials until it succeeds or is stopped, then publishes and starts a new link. The fields link_,
 * stopped_ and redialing_ are shared between callers and that thread under mu_, while links are
 * started and closed outside it.
 */
#include "pkg/ltcp/client.h"

#include <thread>

#include "pkg/ltcp/errors.h"
#include "qellib/common/clock/clock.h"
#include "qellib/common/qellog/qellog.h"

namespace vdr::ltcp {

// One dialled connection of a ClientConn.
class ClientLink : public StreamConn {
 public:
  // The owner is held weakly because it holds the link; a strong pointer would keep both alive
  // forever.
  ClientLink(Options opts, std::shared_ptr<Socket> socket, std::weak_ptr<ClientConn> owner)
      : StreamConn(NewNetID(), std::move(opts), std::move(socket), Context::Background(), nullptr),
        owner_(std::move(owner)),
        wheel_(Context::Background(), [this](OnTimeOut to, const Context& ctx) { PutTimer(std::move(to), ctx); }) {}

 private:
  TimingWheel& Wheel() override { return wheel_; }
  Status Dispatch(std::function<void()> job) override {
    Guarded("", job);
    return Status::Ok();
  }
  void CloseSequence() override {
    qellog::Infof("conn close gracefully, <%v -> %v>", LocalAddr(), RemoteAddr());
    if (auto& on_close = Opts().on_close) {
      WriteCloserPtr self = shared_from_this();
      Guarded("onClose", [&] { on_close(self); });
    }
    // Must come before WaitTasks, which would otherwise wait for tasks still blocked on the
    // socket.
    CloseSocket();  // wakes a read task blocked in recv and a write task blocked in send
    (void)CancelAndTakePending();  // the timers go with the wheel
    wheel_.Stop();
    WaitTasks();
    CloseQueues();
    if (auto owner = owner_.lock()) owner->LinkClosed();
  }

  const std::weak_ptr<ClientConn> owner_;
  TimingWheel wheel_;
};

Result<std::shared_ptr<ClientConn>> ClientConn::Dial(std::string addr, const std::vector<ServerOption>& options) {
  auto socket = ltcp::Dial(addr);
  if (!socket.ok()) return socket.error();
  auto cc = std::make_shared<ClientConn>(std::move(addr), MakeOptions(options));
  // Made here and not in the constructor, where weak_from_this would still be empty and the link
  // would have no owner.
  cc->link_ = cc->MakeLink(socket.value());
  return cc;
}

ClientConn::ClientConn(std::string addr, Options opts) : addr_(std::move(addr)), opts_(std::move(opts)) {
  stop_ctx_ = Context::WithCancel(Context::Background(), &stop_);
}

ClientConn::~ClientConn() {
  // No redial runs now (it holds this connection); the link's close finds no owner.
  EndLinks();
}

void ClientConn::EndLinks() {
  std::shared_ptr<ClientLink> link;
  {
    std::lock_guard lk(mu_);
    // Set before the link closes, so that LinkClosed sees it and starts no redial.
    stopped_ = true;
    link = link_;
  }
  stop_();
  // Called without mu_, because the close sequence can reach LinkClosed, which locks it.
  if (link) link->Close();
}

std::shared_ptr<ClientLink> ClientConn::MakeLink(std::shared_ptr<Socket> socket) {
  return std::make_shared<ClientLink>(opts_, std::move(socket), weak_from_this());
}

std::shared_ptr<StreamConn> ClientConn::CurrentLink() const {
  std::lock_guard lk(mu_);
  return link_;
}

void ClientConn::Start() {
  if (auto link = CurrentLink()) link->Start();
}

void ClientConn::Close() {
  if (auto link = CurrentLink()) link->Close();
}

Status ClientConn::Write(MessagePtr msg) {
  auto link = CurrentLink();
  return link ? link->Write(std::move(msg)) : Status(ErrServerClosed());
}

void ClientConn::Stop() {
  EndLinks();
  std::unique_lock lk(mu_);
  redial_cv_.wait(lk, [&] { return !redialing_; });
}

void ClientConn::LinkClosed() {
  if (!opts_.reconnect) return;
  {
    std::lock_guard lk(mu_);
    if (stopped_ || redialing_) return;
    redialing_ = true;
  }
  // On a task of its own: the close may have been asked by a caller who must not wait for
  // an address that stays unreachable.
  std::thread([self = shared_from_this()] { self->Redial(); }).detach();
}

void ClientConn::Redial() {
  clock::Duration delay{0};
  std::shared_ptr<ClientLink> link;
  for (;;) {
    if (stop_ctx_->Cancelled()) break;
    auto socket = ltcp::Dial(addr_);
    if (socket.ok()) {
      link = MakeLink(socket.value());
      break;
    }
    // The waits run 5, 10, 20 ms and so on to 640; the next, 1280, is cut to one second.
    delay = delay == clock::Duration::zero() ? std::chrono::milliseconds(5) : delay * 2;
    if (delay >= kMaxRedialDelay) delay = kMaxRedialDelay;
    qellog::Errorf("redial %s error %v, retrying in %d", addr_, socket.ErrorText(), delay.count());
    clock::WaitUntil(clock::SteadyNow() + delay, stop_ctx_->Done());
  }
  bool run = false;
  {
    std::lock_guard lk(mu_);
    // A stop may have come during the dial. The new link is then not published, and just its
    // socket is closed.
    if (link && !stopped_) {
      link_ = link;
      run = true;
    }
  }
  if (run) link->Start();
  else if (link) link->CloseSocket();
  // Cleared last, so Stop, which waits for this flag, returns after the new link has been started
  // or dropped.
  std::lock_guard lk(mu_);
  redialing_ = false;
  redial_cv_.notify_all();
}

}  // namespace vdr::ltcp
