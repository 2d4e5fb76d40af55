// The timing wheel behind per-connection timers: a heap of timers checked on a 500 ms tick;
// fired timers are handed out through TimeOutChannel(). A timer fires on the first tick
// after its expiration, so up to 500 ms late. Expirations are wall times (clock::Now);
// the tick runs on the clock's steady time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <variant>

#include "pkg/ltcp/chan.h"
#include "pkg/ltcp/message.h"
#include "qellib/common/clock/clock.h"

namespace vdr::ltcp {

using TimerCallback = std::function<void(clock::TimePoint, const WriteCloserPtr&)>;

// A fired timer: its callback and a context holding the connection id under "netid".
struct OnTimeOut {
  TimerCallback callback;
  ContextPtr ctx;
};

class TimingWheel {
 public:
  static constexpr size_t kQueueDepth = 1024;
  static constexpr std::chrono::milliseconds kTick{500};

  // Hands a fired timer on; it may wait, and must give up once ctx (the wheel's) is cancelled.
  using Deliver = std::function<void(OnTimeOut, const Context& ctx)>;

  // Starts the wheel's task at once; cancelling parent stops it. Fired timers go to
  // TimeOutChannel(), or to `deliver` when one is given (the channel then stays empty).
  explicit TimingWheel(const ContextPtr& parent, Deliver deliver = nullptr);
  ~TimingWheel();
  TimingWheel(const TimingWheel&) = delete;
  TimingWheel& operator=(const TimingWheel&) = delete;

  // Adds a timer firing at expiration and then every interval (when above 0). Without a
  // callback nothing is added and -1 is returned. Waits while the add queue is full.
  int64_t AddTimer(clock::TimePoint expiration, clock::Duration interval, OnTimeOut timeout);
  // Cancelling an unknown or fired id does nothing.
  void CancelTimer(int64_t id);
  // The number of timers the wheel holds (requests still queued are not counted).
  size_t Size();
  Chan<OnTimeOut>& TimeOutChannel() { return timeouts_; }
  // Stops the wheel and waits for its task; timers still held never fire.
  void Stop();

 private:
  struct Timer {
    int64_t id;
    clock::TimePoint expiration;
    clock::Duration interval;
    OnTimeOut timeout;
  };
  using Request = std::variant<Timer, int64_t>;  // add, or cancel by id
  void Run();
  void Apply(Request r);
  void Tick();

  ContextPtr ctx_;
  CancelFunc cancel_;
  Deliver deliver_;
  Chan<OnTimeOut> timeouts_{kQueueDepth};
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Request> requests_;
  std::multimap<clock::TimePoint, Timer> timers_;  // earliest first; equal times in order added
  std::unordered_map<int64_t, std::multimap<clock::TimePoint, Timer>::iterator> by_id_;
  std::thread task_;
  std::once_flag stopped_;
};

}  // namespace vdr::ltcp
