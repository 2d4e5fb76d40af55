/*
 * Fits the shared stream connection to a server: timers use the server's wheel, jobs go to the
 * global pool, and closing undoes the server's bookkeeping. The shared pointer to the server keeps
 * it alive as long as the connection, which also covers the raw pointer stored in the context.
 */
#include "pkg/ltcp/conn.h"

#include "pkg/ltcp/errors.h"
#include "pkg/ltcp/metrics.h"
#include "pkg/ltcp/server.h"
#include "pkg/ltcp/workerpool.h"
#include "qellib/common/qellog/qellog.h"

namespace vdr::ltcp {

ServerConn::ServerConn(int64_t id, std::shared_ptr<Server> server, std::shared_ptr<Socket> socket)
    : StreamConn(id, server->Opts(), std::move(socket), Context::WithValue(server->Ctx(), kServerCtx, server.get()),
                 server->Ctx()),
      server_(std::move(server)) {}

ServerConn::~ServerConn() = default;

TimingWheel& ServerConn::Wheel() { return server_->Timing(); }

Status ServerConn::Dispatch(std::function<void()> job) {
  auto pool = GlobalWorkerPool();
  // Without a pool the job is refused as "would block" and does not run.
  return pool ? pool->Put(NetID(), std::move(job)) : Status(ErrWouldBlock());
}

void ServerConn::CloseSequence() {
  if (!Quiet()) qellog::Infof("conn close gracefully, <%v -> %v>", LocalAddr(), RemoteAddr());
  if (auto& on_close = Opts().on_close) {
    WriteCloserPtr self = shared_from_this();
    Guarded("onClose", [&] { on_close(self); });
  }
  server_->RemoveConn(NetID());
  AddTotalConn(-1);
  // Has to precede the close: with zero linger, closing resets the connection and discards unsent
  // data.
  Sock().SetLingerZero();
  CloseSocket();  // wakes a read task blocked in recv and a write task blocked in send
  for (int64_t id : CancelAndTakePending()) server_->Timing().CancelTimer(id);
  WaitTasks();
  CloseQueues();
  // Reported last, once the tasks have ended and the queues are closed.
  server_->ConnDone();
}

std::shared_ptr<ServerConn> AsServerConn(const WriteCloserPtr& wc) { return std::dynamic_pointer_cast<ServerConn>(wc); }

}  // namespace vdr::ltcp
