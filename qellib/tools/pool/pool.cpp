#include "qellib/tools/pool/pool.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "qellib/common/clock/scope.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/platform/backtrace.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::pool {

namespace {

constexpr std::size_t kMaxStack = 4096;

std::string StackText() {
  std::string out;
  for (const auto& f : platform::Backtrace(0, 64)) {
    if (out.size() >= kMaxStack) break;
    out += f.symbol;
    out += '\n';
  }
  if (out.size() > kMaxStack) out.resize(kMaxStack);
  return out;
}

void ReportPanic(const std::string& what) {
  qellog::StdLog(gofmt::Sprintf("worker exits from a panic: %v", what));
  qellog::StdLog(gofmt::Sprintf("worker exits from panic: %s", StackText()));
}

}  // namespace

// A worker's thread is detached and holds the pool's state alive until it returns, so an
// ended worker never waits to be joined (a process-wide pool is never destroyed, and its
// expired workers would otherwise stay unjoined at process exit).
struct Worker {
  std::condition_variable cv;
  Task task;              // set by the submitter while the worker is idle
  bool quit = false;      // told to end while idle
  clock::TimePoint last_used;
};

struct Pool::State {
  Options opt;
  mutable std::mutex mu;
  mutable std::condition_variable changed;  // a worker ended or went idle
  // Cancelled to end the checker: its wait for the next check is on the clock, so a fake
  // clock moved past the expiry wakes it at once.
  std::shared_ptr<clock::Scope> checker_quit = clock::Scope::Root();
  bool closed = false;
  int running = 0;   // workers alive
  int busy = 0;      // workers running a task
  std::vector<std::shared_ptr<Worker>> idle;   // LIFO: the most recently used on top
  std::deque<Task> waiting;                    // only at capacity
  std::thread checker;
  clock::TimePoint last_check;  // taken at creation, so a clock moved meanwhile counts

  void Loop(std::shared_ptr<Worker> self);
  void Check();
};

void Pool::State::Loop(std::shared_ptr<Worker> self) {
  std::unique_lock lock(mu);
  for (;;) {
    if (!self->task) {
      if (!waiting.empty()) {
        self->task = std::move(waiting.front());
        waiting.pop_front();
      } else {
        // Go idle until given a task or told to end.
        --busy;
        self->last_used = clock::Now();
        idle.push_back(self);
        changed.notify_all();
        self->cv.wait(lock, [&] { return self->task || self->quit; });
        if (!self->task) break;  // quit: already taken off the idle list
        // busy was counted by the submitter
      }
    }
    Task task = std::move(self->task);
    self->task = nullptr;
    lock.unlock();
    bool panicked = false;
    try {
      task();
    } catch (const std::exception& e) {
      panicked = true;
      ReportPanic(e.what());
    } catch (...) {
      panicked = true;
      ReportPanic("unknown exception");
    }
    task = nullptr;  // the task's captures go before the lock is taken again
    lock.lock();
    // A worker that caught a fault ends, unless tasks wait for a worker at capacity.
    if (panicked && (waiting.empty() || closed)) {
      --busy;
      break;
    }
    if (closed) {
      --busy;
      break;
    }
  }
  --running;
  changed.notify_all();
}

// Ends the workers idle for longer than the expiry.
void Pool::State::Check() {
  std::unique_lock lock(mu);
  while (!checker_quit->Cancelled()) {
    const auto next = last_check + opt.expiry;
    lock.unlock();  // the pool's lock comes after a scope's, never before
    const bool go = checker_quit->WaitUntil(next);
    lock.lock();
    if (!go) break;
    auto now = clock::Now();
    if (now - last_check >= opt.expiry) {
      last_check = now;
      // The idle list is ordered by last use: the oldest are at the bottom.
      std::size_t expired = 0;
      while (expired < idle.size() && now - idle[expired]->last_used > opt.expiry) ++expired;
      for (std::size_t k = 0; k < expired; ++k) {
        idle[k]->quit = true;
        idle[k]->cv.notify_one();
      }
      idle.erase(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(expired));
    }
  }
}

Pool::Pool(Options options) : st_(std::make_shared<State>()) {
  st_->opt = options;
  st_->last_check = clock::Now();
  st_->checker = std::thread([st = st_.get()] { st->Check(); });
}

Pool::~Pool() {
  Release();
  std::unique_lock lock(st_->mu);
  st_->changed.wait(lock, [&] { return st_->running == 0; });
  lock.unlock();
  st_->checker_quit->Cancel();
  st_->checker.join();
}

Status Pool::Submit(Task task) {
  if (!task) return Status::Ok();
  std::unique_lock lock(st_->mu);
  if (st_->closed) return Error(kErrPoolClosed);
  if (!st_->idle.empty()) {
    auto w = std::move(st_->idle.back());
    st_->idle.pop_back();
    ++st_->busy;
    w->task = std::move(task);
    w->cv.notify_one();
    return Status::Ok();
  }
  if (st_->running >= st_->opt.capacity) {
    st_->waiting.push_back(std::move(task));
    return Status::Ok();
  }
  auto w = std::make_shared<Worker>();
  w->task = std::move(task);
  ++st_->running;
  ++st_->busy;
  try {
    std::thread([st = st_, w] { st->Loop(w); }).detach();
  } catch (const std::system_error& e) {
    // No thread to be had: leave the task to a running worker if there is one.
    --st_->running;
    --st_->busy;
    if (st_->running == 0) return Error(e.what());
    st_->waiting.push_back(std::move(w->task));
  }
  return Status::Ok();
}

void Pool::Release() {
  std::lock_guard lock(st_->mu);
  if (st_->closed) return;
  st_->closed = true;
  st_->waiting.clear();
  for (auto& w : st_->idle) {
    w->quit = true;
    w->cv.notify_one();
  }
  st_->idle.clear();
  st_->changed.notify_all();
}

bool Pool::IsClosed() const {
  std::lock_guard lock(st_->mu);
  return st_->closed;
}
int Pool::Running() const {
  std::lock_guard lock(st_->mu);
  return st_->running;
}
int Pool::Idle() const {
  std::lock_guard lock(st_->mu);
  return static_cast<int>(st_->idle.size());
}
int Pool::Waiting() const {
  std::lock_guard lock(st_->mu);
  return static_cast<int>(st_->waiting.size());
}
void Pool::WaitIdle() const {
  std::unique_lock lock(st_->mu);
  st_->changed.wait(lock, [&] { return st_->busy == 0 && st_->waiting.empty(); });
}

// --- the process-wide pools ---------------------------------------------------------
// Both are made once and never destroyed: a task still running at process end must not
// be joined by a static destructor.

namespace {
std::once_flag g_general_once;
Pool* g_general = nullptr;
}  // namespace

void InitGeneralPool() {
  std::call_once(g_general_once, [] { g_general = new Pool(); });
}

Pool& General() {
  InitGeneralPool();
  return *g_general;
}

Status Submit(Task task) { return General().Submit(std::move(task)); }

void CoroutineRelease() { General().Release(); }

Pool& Default() {
  static NoDestroy<Pool> pool;
  return *pool;
}

Status SubmitDefault(Task task) { return Default().Submit(std::move(task)); }

}  // namespace vdr::pool
