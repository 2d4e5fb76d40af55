// The wake-up a broker connection's tasks wait on.
//
// A connection's tasks are coroutines on one strand of the broker's loops (loops.h). A task
// that must wait for its partner (bytes in a ring, room in a ring, a drained outbound
// queue) awaits a Wakeup, which any thread may give.
#pragma once

#include "qellib/net/broker/loops.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace vdr::broker::service {

using Timer = net::basic_waitable_timer<std::chrono::steady_clock, net::wait_traits<std::chrono::steady_clock>, Executor>;

// One waiter (a coroutine on the wake-up's strand) at a time; Notify from any thread.
class Wakeup : public std::enable_shared_from_this<Wakeup> {
 public:
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;
  explicit Wakeup(const Executor& ex) : timer_(ex) {}

  // Whether `ready` holds, waiting for notifications until it does or the deadline passes.
  // The caller's state changes before its Notify, so a notification is never missed.
  template <typename Ready>
  Task<bool> Until(Ready ready, Deadline deadline = std::nullopt) {
    for (;;) {
      if (ready()) co_return true;
      armed_.store(true);
      if (ready()) {
        armed_.store(false);
        co_return true;
      }
      if (deadline && std::chrono::steady_clock::now() >= *deadline) {
        armed_.store(false);
        co_return false;
      }
      timer_.expires_at(deadline.value_or(std::chrono::steady_clock::time_point::max()));
      boost::system::error_code ec;
      co_await timer_.async_wait(net::redirect_error(kAwait, ec));
    }
  }

  void Notify() {
    if (!armed_.exchange(false)) return;
    // On the strand already (a task waking its partner): at once, one turn of the loop sooner.
    if (timer_.get_executor().running_in_this_thread()) return (void)timer_.cancel();
    net::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
  }

 private:
  Timer timer_;
  std::atomic<bool> armed_{false};
};

}  // namespace vdr::broker::service
