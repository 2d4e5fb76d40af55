#include "qellib/tools/yaxslot/yaxslot.h"

#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/tools/pool/pool.h"

namespace vdr::yaxslot {

namespace {
// Written on standard output when the wheel's loop ends (not a log line).
constexpr const char* kExitLine = "yax slots exit";

using std::chrono::seconds;

int64_t FloorSecond(clock::TimePoint t) {
  return std::chrono::floor<seconds>(t.time_since_epoch()).count();
}

int64_t HourStart(int64_t unix_second) {
  std::tm tm = clock::LocalTm(clock::TimePoint(seconds(unix_second)));
  return clock::Unix(clock::FromLocal(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, 0, 0));
}

int Mod(int64_t v) { return static_cast<int>(((v % kSlotCount) + kSlotCount) % kSlotCount); }

clock::TimePoint At(int64_t unix_second) { return clock::TimePoint(seconds(unix_second)); }

void StartDetached(std::string key, TaskFunc exec, Params params) try {
  std::thread([key, exec = std::move(exec), params = std::move(params)] {
    try {
      exec(params);
    } catch (const std::exception& e) {
      qellog::StdLog(gofmt::Sprintf("yax slots task %s panics: %v", key, std::string(e.what())));
    } catch (...) {
      qellog::StdLog(gofmt::Sprintf("yax slots task %s panics: %v", key, std::string("unknown exception")));
    }
  }).detach();
} catch (const std::system_error& e) {
  qellog::StdLog(gofmt::Sprintf("yax slots task %s not started: %v", key, std::string(e.what())));
}

}  // namespace

ArchetypeSlots::ArchetypeSlots() : slots_(kSlotCount) {
  ReadClockLocked();
  checkTime_ = HourStart(now_);
  // Run sets this again; set here too so that a wheel driven by Tick alone is consistent.
  curIndex_ = Mod(now_ - checkTime_ + 1);
}

void ArchetypeSlots::ReadClockLocked() {
  read_wall_ = clock::Now();
  read_steady_ = clock::SteadyNow();
  now_ = FloorSecond(read_wall_);
  wall_step_ = 0;
}

void ArchetypeSlots::NoteWallStep() {
  const auto wall = clock::Now();
  const auto steady = clock::SteadyNow();
  std::lock_guard lock(mu_);
  const auto skew = (wall - read_wall_) - (steady - read_steady_);
  wall_step_ = std::chrono::round<seconds>(skew).count();
}

int64_t ArchetypeSlots::WallStep() const {
  std::lock_guard lock(mu_);
  return wall_step_;
}

Status ArchetypeSlots::AddTask(clock::TimePoint t, const std::string& key, TaskFunc exec, Params params,
                               bool unique) {
  std::lock_guard lock(mu_);
  const int64_t at = FloorSecond(t) - wall_step_;
  if (at <= now_) return Error("时间错误");
  const int64_t turn_num = (at - now_ - 1) / kSlotCount;
  Slot& slot = slots_[Mod(at - checkTime_)];
  if (slot.contains(key)) return Error("该slots中已存在key为" + key + "的任务");
  if (unique) {
    if (globAllKeys_.contains(key)) return Error("此任务" + key + "不能重复加入");
    globAllKeys_.insert(key);
  }
  slot.emplace(key, Task{turn_num, unique, std::move(exec), std::move(params)});
  return Status::Ok();
}

void ArchetypeSlots::Walk(Slot& slot) {
  for (auto it = slot.begin(); it != slot.end();) {
    Task& task = it->second;
    if (task.turnNum > 0) {
      --task.turnNum;
      ++it;
      continue;
    }
    if (task.unique) globAllKeys_.erase(it->first);
    if (task.exec) StartDetached(it->first, std::move(task.exec), std::move(task.params));
    it = slot.erase(it);
  }
}

void ArchetypeSlots::Tick() {
  std::lock_guard lock(mu_);
  now_ += 1;
  Walk(slots_[curIndex_]);
  if (curIndex_ == kSlotCount - 1) {
    curIndex_ = 0;
    checkTime_ += kSlotCount;
  } else {
    ++curIndex_;
  }
}

// Waits until `deadline` on the steady clock or the stop signal; true when stopped.
bool ArchetypeSlots::WaitStopOrDeadline(clock::SteadyPoint deadline) { return !stop_->WaitUntil(deadline); }

void ArchetypeSlots::Run() {
  {
    std::lock_guard lock(mu_);
    ReadClockLocked();
    curIndex_ = Mod(now_ - checkTime_ + 1);
  }
  {
    std::lock_guard lock(stop_mu_);
    if (stop_requested_) {
      qellog::StdOut(kExitLine);
      return;
    }
    running_ = true;
  }
  // A one-second ticker on the steady clock: deadlines one second apart from the start. A
  // tick that comes while the loop is busy is kept once (like a ticker's one-place buffer);
  // any more are lost, so the wheel's second can fall behind the clock but never runs
  // ahead of it.
  auto next = clock::SteadyNow() + seconds(1);
  while (!WaitStopOrDeadline(next)) {
    NoteWallStep();
    Tick();
    next += seconds(1);
    auto now = clock::SteadyNow();
    if (now >= next + seconds(1)) next += std::chrono::floor<seconds>(now - next);
  }
  qellog::StdOut(kExitLine);
  std::lock_guard lock(stop_mu_);
  running_ = false;
  stop_cv_.notify_all();
}

void ArchetypeSlots::Stop() {
  std::unique_lock lock(stop_mu_);
  if (stop_requested_) return;
  stop_requested_ = true;
  lock.unlock();
  stop_->Cancel();
  lock.lock();
  stop_cv_.wait(lock, [&] { return !running_; });
}

bool ArchetypeSlots::IsRunning() const {
  std::lock_guard lock(stop_mu_);
  return running_;
}

clock::TimePoint ArchetypeSlots::Now() const {
  std::lock_guard lock(mu_);
  return At(now_);
}

clock::TimePoint ArchetypeSlots::CheckTime() const {
  std::lock_guard lock(mu_);
  return At(checkTime_);
}

int ArchetypeSlots::CurIndex() const {
  std::lock_guard lock(mu_);
  return curIndex_;
}

bool ArchetypeSlots::IsPending(const std::string& key) const {
  std::lock_guard lock(mu_);
  for (const auto& slot : slots_) {
    if (slot.contains(key)) return true;
  }
  return false;
}

std::size_t ArchetypeSlots::Pending() const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& slot : slots_) n += slot.size();
  return n;
}

// --- the process-wide wheel ---------------------------------------------------------

namespace {
// Guards the making, the stopping and the forgetting of the process-wide wheel.
std::mutex g_mu;
std::atomic<ArchetypeSlots*> archetypeSlots{nullptr};
bool g_released = false;
}  // namespace

void InitDelayTaskQuery() {
  std::lock_guard lock(g_mu);
  if (archetypeSlots.load() != nullptr) return;
  auto* wheel = new ArchetypeSlots();  // lives for the whole process
  archetypeSlots.store(wheel);
  (void)pool::Submit([wheel] { wheel->Run(); });
}

Status AddTask(clock::TimePoint t, const std::string& key, TaskFunc exec, Params params, bool unique) {
  ArchetypeSlots* wheel = archetypeSlots.load();
  if (wheel == nullptr) return Error("时间轮未启动");
  return wheel->AddTask(t, key, std::move(exec), std::move(params), unique);
}

void Release() {
  std::lock_guard lock(g_mu);
  if (g_released) return;
  g_released = true;
  if (ArchetypeSlots* wheel = archetypeSlots.load()) wheel->Stop();
}

void ResetForTest() {
  std::lock_guard lock(g_mu);
  // The stopped wheel is left allocated: a caller may still hold its address.
  if (ArchetypeSlots* wheel = archetypeSlots.exchange(nullptr)) wheel->Stop();
  g_released = false;
}

ArchetypeSlots* GetArchetypeSlots() { return archetypeSlots.load(); }

}  // namespace vdr::yaxslot
