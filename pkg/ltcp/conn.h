// One accepted connection (the shared part is StreamConn): its options are its server's,
// its timers go through the server's wheel and its time-out loop, handler and timer calls
// run on the worker pool, and its close sequence takes it out of the server's registry.
#pragma once

#include <cstdint>
#include <memory>

#include "pkg/ltcp/stream_conn.h"

namespace vdr::ltcp {

class Server;

class ServerConn : public StreamConn {
 public:
  // Makes the queues (the server's buffer size deep) and the context, which holds the
  // server under "server"; nothing runs yet.
  ServerConn(int64_t id, std::shared_ptr<Server> server, std::shared_ptr<Socket> socket);
  ~ServerConn() override;

  Server* Belong() const { return server_.get(); }

 private:
  TimingWheel& Wheel() override;
  Status Dispatch(std::function<void()> job) override;
  void CloseSequence() override;

  const std::shared_ptr<Server> server_;
};

// The connection behind a callback's WriteCloser (nullptr for another kind).
std::shared_ptr<ServerConn> AsServerConn(const WriteCloserPtr& wc);

}  // namespace vdr::ltcp
