// The framework's process-wide state (registered message numbers, connection ids, metrics)
// is set back before every test, so that the program run whole sees each test as ctest
// runs it, in a process of its own.
#include <gtest/gtest.h>

#include "pkg/ltcp/message.h"
#include "pkg/ltcp/metrics.h"
#include "pkg/ltcp/stream_conn.h"

namespace vdr::ltcp {
namespace {

class FreshState : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    ResetMessagesForTest();
    ResetNetIDsForTest();
    ResetMetricsForTest();
  }
};

[[maybe_unused]] const bool installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshState);
  return true;
}();

}  // namespace
}  // namespace vdr::ltcp
