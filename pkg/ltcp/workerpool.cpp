#include "pkg/ltcp/workerpool.h"

#include <mutex>

#include "pkg/ltcp/errors.h"
#include "pkg/ltcp/metrics.h"
#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/fault.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::ltcp {

uint32_t Fnv1a(const uint8_t* data, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) {
    h ^= data[i];
    h *= 16777619u;
  }
  return h;
}

struct WorkerPool::Worker {
  size_t index;
  Chan<Job> jobs{kQueueDepth};
  explicit Worker(size_t i) : index(i) {}

  // Runs on a detached thread that shares the worker, so a pool dropped from inside one of
  // its own jobs does not wait for itself.
  static void Loop(std::shared_ptr<Worker> w, ContextPtr close_ctx) {
    while (auto job = w->jobs.Take(*close_ctx)) {
      auto start = clock::Now();
      try {
        (*job)();
      } catch (const std::exception& e) {
        qellog::Faultf("worker %d panics: %v", w->index, e.what());
      } catch (...) {
        qellog::Faultf("worker %d panics: %v", w->index, "unknown fault");
      }
      auto ran = std::chrono::duration_cast<std::chrono::nanoseconds>(clock::Now() - start).count();
      AddTotalTime(static_cast<double>(ran / 1000000000) + static_cast<double>(ran % 1000000000) / 1e9);
    }
  }
};

WorkerPool::WorkerPool(int count) {
  if (count < 1) count = 20;
  close_ctx_ = Context::WithCancel(Context::Background(), &close_);
  for (int i = 0; i < count; ++i) {
    auto w = std::make_shared<Worker>(static_cast<size_t>(i));
    workers_.push_back(w);
    std::thread(Worker::Loop, w, close_ctx_).detach();
  }
}

WorkerPool::~WorkerPool() { Close(); }

void WorkerPool::Close() { close_(); }

Status WorkerPool::PutHashed(uint32_t hash, Job job) {
  auto& w = workers_[WorkerIndex(hash)];
  if (w->jobs.TryPut(std::move(job)) != PutResult::Ok) return ErrWouldBlock();
  return Status::Ok();
}

namespace {
std::mutex g_pool_mu;
std::shared_ptr<WorkerPool>& PoolSlot() {
  static NoDestroy<std::shared_ptr<WorkerPool>> p;
  return *p;
}
}  // namespace

std::shared_ptr<WorkerPool> GlobalWorkerPool() {
  std::lock_guard lk(g_pool_mu);
  return PoolSlot();
}

void SetGlobalWorkerPool(std::shared_ptr<WorkerPool> pool) {
  std::shared_ptr<WorkerPool> old;
  std::lock_guard lk(g_pool_mu);
  old = std::exchange(PoolSlot(), std::move(pool));
  // Connections of an earlier server may still hold the old pool; it closes when they let go.
}

}  // namespace vdr::ltcp
