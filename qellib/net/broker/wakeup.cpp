/*
 * Runs one io_context on two to four detached threads, shared by the strands that NewStrand hands
 * out. The first call of BrokerLoop builds the loop and starts its threads; later calls return the
 * same context.
 */
#include "qellib/net/broker/wakeup.h"

#include <algorithm>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>

#include "qellib/common/nodestroy/nodestroy.h"
#include "qellib/common/qellog/qellog.h"

namespace vdr::broker::service {
namespace {

// A few threads: enough that fan-outs of different publishers run side by side, never one
// per client.
int LoopThreads() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 4u)); }

class Loop {
 public:
  Loop() : work_(net::make_work_guard(ioc_)) {
    for (int k = 0; k < LoopThreads(); ++k) {
      std::thread([this] {
        for (;;) {
          // An exception thrown by a handler leaves run(), so the thread logs it and enters run()
          // again instead of ending.
          try {
            ioc_.run();
            return;
          } catch (const std::exception& e) {
            qellog::Error(std::string("MQTT服务 事件循环异常: ") + e.what());
          }
        }
      }).detach();
    }
  }
  net::io_context& Context() { return ioc_; }

 private:
  net::io_context ioc_;
  // Keeps run() from returning while nothing is queued, which would end the threads.
  net::executor_work_guard<net::io_context::executor_type> work_;
};

}  // namespace

net::io_context& BrokerLoop() {
  static NoDestroy<Loop> loop;
  return loop->Context();
}

Executor NewStrand() { return net::make_strand(BrokerLoop()); }

}  // namespace vdr::broker::service
