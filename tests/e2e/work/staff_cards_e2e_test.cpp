// Staff cards at room terminals over the real binary: the workflow venue's cards as the
// terminals send them, answered on the bus and as operations in the cloud.
#include "tests/e2e/work/workflow_e2e.h"

namespace vdr::e2e {
namespace {

using namespace fakecloud::workflow;

TEST_F(WorkflowVenue, LowerCaseCardsAreTheVenuesStaff) {
  Start(R"({"depurateType":2})");
  size_t from = Mark();
  ASSERT_TRUE(Card(kArea, kFloorManager).ok());
  EXPECT_EQ(Await(from, kArea, {0x6D, 0x31, 0x38}, 1), (std::vector<std::string>{"number box 3"}));
}

}  // namespace
}  // namespace vdr::e2e
