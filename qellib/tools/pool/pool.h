// Elastic task pools: workers are started on demand, reused, and ended after being idle
// for the expiry (1 s); submissions are never refused while the pool is open.
//
// A task that throws is caught by its worker, which writes "worker exits from a panic: %v"
// and "worker exits from panic: %s" (up to 4096 bytes of stack trace) to the standard
// error log and ends; the pool and every other task carry on.
//
// Idle expiry is measured on vdr::clock, so a test with a FakeClock can advance past it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "qellib/common/clock/clock.h"
#include "qellib/common/result/result.h"

namespace vdr::pool {

using Task = std::function<void()>;

inline constexpr const char* kErrPoolClosed = "this pool has been closed";

struct Options {
  // Most workers alive at once; at the limit a submission waits in the queue for a free
  // worker (it is never refused).
  int64_t capacity = 2147483647;
  // A worker idle for longer than this is ended; the check runs once per expiry.
  clock::Duration expiry = std::chrono::seconds(1);
};

class Pool {
 public:
  explicit Pool(Options options = {});
  // Releases the pool and waits for the running tasks to end.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Runs `task` on a worker. Refused with "this pool has been closed" after Release.
  Status Submit(Task task);
  // Refuses every later submission, ends the idle workers at once; a running task is not
  // interrupted and its worker ends after it. Queued tasks that no worker took are
  // dropped. A second call does nothing.
  void Release();

  bool IsClosed() const;
  int Running() const;  // workers alive (busy or idle)
  int Idle() const;     // workers waiting for a task
  int Waiting() const;  // submitted tasks no worker has taken yet
  // Blocks until no task is running or waiting (tests and benches).
  void WaitIdle() const;

 private:
  struct State;
  std::shared_ptr<State> st_;
};

// The general task pool: made at start-up (InitGeneralPool), released once at shut-down
// (CoroutineRelease). Runs the wheel's loop, the CAN dispatch, the gateway server start,
// the clock-hasten resender, the sync worker, the call-bell tasks and the cloud-message
// handlers.
void InitGeneralPool();
Pool& General();  // made on first use if start-up has not made it yet
Status Submit(Task task);  // to the general pool
void CoroutineRelease();

// The default task pool: exists from program load to process end, never released. Runs
// the workflows' room tasks.
Pool& Default();
Status SubmitDefault(Task task);

}  // namespace vdr::pool
