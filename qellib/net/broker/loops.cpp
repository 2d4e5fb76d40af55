#include "qellib/net/broker/loops.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>

#include "qellib/common/nodestroy/nodestroy.h"
#include "qellib/common/qellog/qellog.h"

namespace vdr::broker::service {
namespace {

// A few loops, each one thread: a wake-up within a loop runs on its thread without waking
// another, and fan-outs of publishers on different loops run side by side.
int LoopCount() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 4u)); }

class Loop {
 public:
  Loop() : ioc_(1), work_(net::make_work_guard(ioc_)) {
    // The reactor and its descriptors are made now, not at the loop's first connection: a
    // loop is whole from the start.
    net::steady_timer warm(ioc_);
    std::thread([this] {
      for (;;) {
        try {
          ioc_.run();
          return;
        } catch (const std::exception& e) {
          qellog::Error(std::string("MQTT服务 事件循环异常: ") + e.what());
        }
      }
    }).detach();
  }
  net::io_context& Context() { return ioc_; }

 private:
  net::io_context ioc_;
  net::executor_work_guard<net::io_context::executor_type> work_;
};

class Loops {
 public:
  Loops() {
    for (int k = 0; k < LoopCount(); ++k) loops_.push_back(std::make_unique<Loop>());
  }
  // Connections are dealt to the loops in turn.
  net::io_context& Next() { return loops_[next_.fetch_add(1) % loops_.size()]->Context(); }

 private:
  std::vector<std::unique_ptr<Loop>> loops_;
  std::atomic<size_t> next_{0};
};

}  // namespace

Executor NewStrand() {
  static NoDestroy<Loops> loops;
  return net::make_strand(loops->Next());
}

}  // namespace vdr::broker::service
