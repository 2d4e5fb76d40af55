/*
 * Keeps three running totals and a throughput figure as published variables. Each Add function
 * changes its total and then calls Recompute, which derives QPS from all three totals and the
 * current worker pool's size. The variables live in one record that M() creates on first use.
 */
#include "pkg/ltcp/metrics.h"

#include <memory>

#include "pkg/ltcp/workerpool.h"
#include "qellib/common/expvar/expvar.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::ltcp {
namespace {

struct Metrics {
  std::shared_ptr<expvar::Int> total_conn = expvar::NewInt("TotalConn");
  std::shared_ptr<expvar::Int> total_handle = expvar::NewInt("TotalHandle");
  std::shared_ptr<expvar::Float> total_time = expvar::NewFloat("TotalTime");
  std::shared_ptr<expvar::Float> qps = expvar::NewFloat("QPS");
};

Metrics& M() {
  static NoDestroy<Metrics> m;
  return *m;
}

// The values are read one after the other, not as one snapshot; a state without open
// connections, without worker time or without a pool keeps the last QPS.
void Recompute() {
  Metrics& m = M();
  double conn = static_cast<double>(m.total_conn->Value());
  double time = m.total_time->Value();
  double handle = static_cast<double>(m.total_handle->Value());
  // Also keeps the divisor below from being zero.
  if (conn * time == 0) return;
  auto pool = GlobalWorkerPool();
  if (!pool || pool->Size() == 0) return;
  // 100 messages, 2 connections, 10 seconds and 5 workers give 100 / (2 * (10 / 5)) = 25.
  m.qps->Set(handle / (conn * (time / static_cast<double>(pool->Size()))));
}

// The initializer exists for its call of M(), which creates the variables during static
// initialization instead of at the first count.
[[maybe_unused]] const bool published_at_start = (M(), true);

}  // namespace

void AddTotalConn(int64_t delta) {
  M().total_conn->Add(delta);
  Recompute();
}
void AddTotalHandle() {
  M().total_handle->Add(1);
  Recompute();
}
void AddTotalTime(double seconds) {
  M().total_time->Add(seconds);
  Recompute();
}

int64_t TotalConn() { return M().total_conn->Value(); }
int64_t TotalHandle() { return M().total_handle->Value(); }
double TotalTime() { return M().total_time->Value(); }
double QPS() { return M().qps->Value(); }
void PublishMetrics() { M(); }
void ResetMetricsForTest() {
  Metrics& m = M();
  m.total_conn->Set(0);
  m.total_handle->Set(0);
  m.total_time->Set(0);
  m.qps->Set(0);
}

}  // namespace vdr::ltcp
