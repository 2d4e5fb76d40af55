#include "vodaderav/work/rules/smart_gate.h"

#include <condition_variable>
#include <mutex>

#include "qellib/common/clock/scope.h"
#include "qellib/common/concurrent/concurrent_map.h"
#include "qellib/common/nodestroy/nodestroy.h"
#include "qellib/common/qellog/qellog.h"

namespace vdr::work {
namespace {

// Address → number of running holds. Never destroyed: pool tasks may ask while exiting.
concurrent::ConcurrentMap<int64_t, int>& terminationSmartMap() {
  static NoDestroy<concurrent::ConcurrentMap<int64_t, int>> m;
  return *m;
}

// Wakes the waiters of WaitWhileUpgrade whenever the mode may have left upgrade.
struct ModeSignal {
  std::mutex mu;
  std::condition_variable cv;
};
ModeSignal& Signal() {
  static NoDestroy<ModeSignal> s;
  return *s;
}
void NotifyModeChanged() {
  { std::lock_guard lock(Signal().mu); }
  Signal().cv.notify_all();
}

}  // namespace

std::atomic<int32_t>& recModel() {
  static NoDestroy<std::atomic<int32_t>> mode(kRecModelNormal);
  return *mode;
}

std::pair<std::string, bool> DetectionRec(const std::vector<int64_t>& keys) {
  switch (recModel().load()) {
    case kRecModelUpgrade:
      return {kGateUpgrade, true};
    case kRecModelSync:
      return {kGateSync, true};
    default:
      break;
  }
  for (int64_t key : keys)
    if (terminationSmartMap().Contains(key)) return {kGateExclusive, true};
  return {"", false};
}

void SetRecModel(int32_t model) {
  recModel().store(model);
  NotifyModeChanged();
}

bool TakeRecModel(int32_t model) {
  int32_t expected = kRecModelNormal;
  return recModel().compare_exchange_strong(expected, model);
}

bool GiveBackRecModel(int32_t model) {
  int32_t expected = model;
  const bool given = recModel().compare_exchange_strong(expected, kRecModelNormal);
  if (given) NotifyModeChanged();
  return given;
}

void WaitWhileUpgrade() {
  std::unique_lock lock(Signal().mu);
  Signal().cv.wait(lock, [] { return recModel().load() != kRecModelUpgrade; });
}

void WaitWhileHeld() {
  std::unique_lock lock(Signal().mu);
  Signal().cv.wait(lock, [] { return recModel().load() == kRecModelNormal; });
}

void SetTerminationSmart(int64_t key) {
  terminationSmartMap().Update(key, [](std::optional<int>& n) { n = n.value_or(0) + 1; });
}

void RemoveTerminationSmart(int64_t key) {
  terminationSmartMap().Update(key, [](std::optional<int>& n) {
    if (!n) return;
    if (--*n <= 0) n.reset();
  });
}

bool IsTerminationSmart(int64_t key) { return terminationSmartMap().Contains(key); }

RecModelHold::RecModelHold(int32_t model, Wait wait) : model_(model), held_(false) {
  if (wait == kAfterAnyHold) {
    // Another holder may take the mode between the wake-up and the try: wait again.
    while (!held_) {
      WaitWhileHeld();
      held_ = TakeRecModel(model);
    }
    return;
  }
  // A holder that ends between the try and the read frees the mode: try again.
  for (int attempt = 0; attempt < 3 && !held_; ++attempt) {
    if (wait == kAfterUpgrade) WaitWhileUpgrade();
    held_ = TakeRecModel(model);
    if (held_) return;
    if (wait == kAfterUpgrade && recModel().load() == kRecModelUpgrade) {
      --attempt;  // another upgrade started in between: wait for that one too
      continue;
    }
    reason_ = DetectionRec({}).first;
    if (!reason_.empty()) return;
  }
  if (!held_ && reason_.empty()) reason_ = model == kRecModelUpgrade ? kGateUpgrade : kGateSync;
}

RecModelHold::~RecModelHold() { Release(); }

void RecModelHold::Release() {
  // Whoever ends the hold first, the holder or the ceiling, gives the mode back.
  if (held_.exchange(false)) GiveBackRecModel(model_);
  if (watch_) watch_->Cancel();
  if (watcher_.joinable()) watcher_.join();
}

void RecModelHold::Ceiling(clock::Duration limit) {
  if (!held_ || watch_) return;
  watch_ = clock::Scope::Root()->Child();
  const auto deadline = clock::SteadyNow() + limit;
  watcher_ = std::thread([this, deadline, limit] {
    if (!watch_->WaitUntil(deadline)) return;  // the hold ended first
    if (!held_.exchange(false)) return;
    GiveBackRecModel(model_);
    qellog::Errorf("通讯模式%d 已超过%d秒上限 恢复正常通讯", model_,
                   std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  });
}

TerminationHold::TerminationHold(int64_t key) : key_(key) { SetTerminationSmart(key_); }
TerminationHold::~TerminationHold() { RemoveTerminationSmart(key_); }

void ResetGateForTest() {
  SetRecModel(kRecModelNormal);
  terminationSmartMap().Clear();
}

}  // namespace vdr::work
