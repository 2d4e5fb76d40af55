// The broker's event loop and the wake-up its connection tasks wait on.
//
// A connection's tasks are coroutines on one strand of a few shared loop threads, so a
// connection holds no thread of its own. A task that must wait for its partner (bytes in a
// ring, room in a ring, a drained outbound queue) awaits a Wakeup, which any thread may give.
#pragma once

// Before Asio's headers: its awaitable uses std::exchange without including it.
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace vdr::broker::service {

namespace net = boost::asio;
// Coroutines, timers and sockets name the strand's type: a type-erased executor would cost
// an allocation in every coroutine frame.
using Executor = net::strand<net::io_context::executor_type>;
template <typename T = void>
using Task = net::awaitable<T, Executor>;
inline constexpr net::use_awaitable_t<Executor> kAwait{};
using Timer = net::basic_waitable_timer<std::chrono::steady_clock, net::wait_traits<std::chrono::steady_clock>, Executor>;

// A strand of one of the broker's loops (a few threads, started at the first use and kept
// for the life of the process): one per connection, so that its tasks never run at once.
Executor NewStrand();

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
    net::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
  }

 private:
  Timer timer_;
  std::atomic<bool> armed_{false};
};

}  // namespace vdr::broker::service
