#include "pkg/ltcp/timingwheel.h"

#include <vector>

#include "pkg/ltcp/atomic.h"

namespace vdr::ltcp {
namespace {
AtomicInt64 timer_ids(0);  // process-wide: the first timer of the process gets id 0
}

TimingWheel::TimingWheel(const ContextPtr& parent, Deliver deliver) : deliver_(std::move(deliver)) {
  ctx_ = Context::WithCancel(parent, &cancel_);
  task_ = std::thread([this] { Run(); });
}

TimingWheel::~TimingWheel() { Stop(); }

int64_t TimingWheel::AddTimer(clock::TimePoint expiration, clock::Duration interval, OnTimeOut timeout) {
  if (!timeout.callback) return -1;
  int64_t id = timer_ids.GetAndIncrement();
  {
    std::unique_lock lk(mu_);
    if (!WaitUntil(lk, cv_, *ctx_, [&] { return requests_.size() < kQueueDepth; })) return id;  // stopped
    requests_.push_back(Timer{id, expiration, interval, std::move(timeout)});
  }
  ctx_->Done().Notify();  // the wheel's task waits on its scope; never under mu_
  return id;
}

void TimingWheel::CancelTimer(int64_t id) {
  {
    std::unique_lock lk(mu_);
    if (!WaitUntil(lk, cv_, *ctx_, [&] { return requests_.size() < kQueueDepth; })) return;
    requests_.push_back(id);
  }
  ctx_->Done().Notify();
}

size_t TimingWheel::Size() {
  std::lock_guard lk(mu_);
  return timers_.size();
}

void TimingWheel::Stop() {
  std::call_once(stopped_, [this] {
    cancel_();
    if (task_.get_id() == std::this_thread::get_id())
      task_.detach();
    else if (task_.joinable())
      task_.join();
  });
}

void TimingWheel::Apply(Request r) {
  if (auto* t = std::get_if<Timer>(&r)) {
    int64_t id = t->id;
    auto tp = t->expiration;
    by_id_[id] = timers_.emplace(tp, std::move(*t));
    return;
  }
  auto it = by_id_.find(std::get<int64_t>(r));
  if (it == by_id_.end()) return;
  timers_.erase(it->second);
  by_id_.erase(it);
}

void TimingWheel::Tick() {
  // Called with mu_ held; collects the expired timers in expiration order.
  auto now = clock::Now();
  std::vector<Timer> fired;
  while (!timers_.empty() && now - timers_.begin()->first > clock::Duration::zero()) {
    auto node = timers_.extract(timers_.begin());
    by_id_.erase(node.mapped().id);
    fired.push_back(std::move(node.mapped()));
  }
  if (fired.empty()) return;
  mu_.unlock();  // delivering may wait for a full queue; adds and cancels go on meanwhile
  for (auto& t : fired) {
    if (deliver_) {
      deliver_(t.timeout, *ctx_);
      if (ctx_->Cancelled()) break;
    } else if (timeouts_.Put(t.timeout, *ctx_) != PutResult::Ok) {
      break;
    }
  }
  mu_.lock();
  for (auto& t : fired) {
    if (t.interval <= clock::Duration::zero()) continue;
    t.expiration += t.interval;
    if (clock::Now() - t.expiration >= std::chrono::seconds(10)) t.expiration = clock::Now();
    int64_t id = t.id;
    auto tp = t.expiration;
    by_id_[id] = timers_.emplace(tp, std::move(t));
  }
}

// The tick is on the clock's steady time and the wait goes through the clock, so a test
// with a held fake clock moves the wheel by moving the clock. Lock order: the wheel's scope
// (its wait, with the request check) before mu_.
void TimingWheel::Run() {
  clock::Scope& done = ctx_->Done();
  auto next_tick = clock::SteadyNow() + kTick;
  std::unique_lock lk(mu_);
  while (!ctx_->Cancelled()) {
    lk.unlock();
    clock::WaitUntil(next_tick, done, [&] {
      std::lock_guard g(mu_);
      return !requests_.empty();
    });
    lk.lock();
    if (ctx_->Cancelled()) break;
    while (!requests_.empty()) {
      Request r = std::move(requests_.front());
      requests_.pop_front();
      Apply(std::move(r));
    }
    cv_.notify_all();  // room in the request queue
    if (clock::SteadyNow() >= next_tick) {
      next_tick += kTick;
      Tick();
      // Ticks missed while delivering are dropped, as a ticker does.
      if (auto now = clock::SteadyNow(); next_tick <= now) next_tick = now + kTick;
    }
  }
}

}  // namespace vdr::ltcp
