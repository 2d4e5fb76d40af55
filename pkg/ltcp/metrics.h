// The framework's published metrics: "TotalConn" (connections open now), "TotalHandle"
// (messages handed to the worker pool), "TotalTime" (seconds spent in worker-pool jobs) and
// the derived "QPS" = TotalHandle / (TotalConn * (TotalTime / workers)).
#pragma once

#include <cstdint>

namespace vdr::ltcp {

void AddTotalConn(int64_t delta);
void AddTotalHandle();
void AddTotalTime(double seconds);

int64_t TotalConn();
int64_t TotalHandle();
double TotalTime();
double QPS();

// Publishes the four variables (done at program start; safe to call again).
void PublishMetrics();
// Test hook: the four values are 0 again (still published).
void ResetMetricsForTest();

}  // namespace vdr::ltcp
