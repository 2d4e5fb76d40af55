/*
 * Checks that the metrics are published by name and that QPS, handled messages over connections
 * times handling time per worker, keeps its last value while no connection is open.
 */
#include "pkg/ltcp/metrics.h"

#include "pkg/ltcp/server.h"
#include "qellib/common/expvar/expvar.h"
#include "tests/pkg/ltcp/ltcp_testing.h"

namespace vdr::ltcp {
namespace {

TEST(Metrics, PublishedFromStartAndQpsKeepsItsValueUntilComputable) {
  for (const char* name : {"TotalConn", "TotalHandle", "TotalTime", "QPS"}) EXPECT_NE(expvar::Get(name), nullptr) << name;
  EXPECT_EQ(QPS(), 0);
  AddTotalHandle();
  AddTotalTime(0.5);  // no connection open: nothing to divide by
  EXPECT_EQ(QPS(), 0);
  auto server = NewServer();  // 20 workers
  AddTotalConn(2);
  // 1 / (2 * (0.5 / 20))
  EXPECT_DOUBLE_EQ(QPS(), 20.0);
  AddTotalHandle();
  // 2 / (2 * 0.025): only the handled count has doubled.
  EXPECT_DOUBLE_EQ(QPS(), 40.0);
  AddTotalConn(-2);
  EXPECT_DOUBLE_EQ(QPS(), 40.0);  // kept
  EXPECT_EQ(TotalConn(), 0);
}

}  // namespace
}  // namespace vdr::ltcp
