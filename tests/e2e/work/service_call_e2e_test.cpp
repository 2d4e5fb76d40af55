// Service calls over the real binary on the workflow venue: call-menu choices and bell
// presses at room terminal 1 (V01, R001), as operations in the cloud and boxes and voices on
// the bus.
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "tests/e2e/work/workflow_e2e.h"

namespace vdr::e2e {
namespace {

using namespace fakecloud::workflow;
using Rows = std::vector<std::string>;

// Checks what a room's call menu and bell buttons set off: an operation in the cloud, a box and
// sometimes a voice at the terminal, and for some calls a request to a robot service. The fake
// cloud plays the robot service as well, and its address is passed through the environment, which
// has to be set before the service is launched. Menu index 0 ends the call, while the other
// indexes used here place one. Whether ending needs a staff card depends on a shop parameter given
// at Start. Recorded operations add up within a test, so later checks look at the last entry or at
// an unchanged count.
class ServiceCalls : public WorkflowVenue {
 protected:
  void SetUp() override {
    // Comes first because the robot address below is taken from the cloud that the base fixture
    // sets up. The variable is in place before Start launches the service, which inherits it.
    WorkflowVenue::SetUp();
    ::setenv("VDR_ROBOTSERVER", cloud.BaseURL().c_str(), 1);
    cloud.SetJSON("POST", "/saas-robot-service/api/v1/call-robot", R"({"code":200,"msg":""})");
  }
  // The variable belongs to the test process and would otherwise carry this test's address into
  // the next one.
  void TearDown() override { ::unsetenv("VDR_ROBOTSERVER"); }
  Status Menu(uint8_t index) { return gateway->SendCommand(0, kRoomV01, 0x40, {index}); }
  // The substitute row turns a missing box into a readable mismatch instead of access to an empty
  // optional.
  Rows BoxRows(size_t from) {
    auto box = AwaitBox(from, kRoomV01);
    return box ? box->Shown() : Rows{"(no box)"};
  }
  std::vector<std::string> Voices(size_t from) { return Await(from, kRoomV01, {0x30}, 1); }
  // Searches the raw JSON text, so the check does not depend on the member that holds the value.
  static bool Mentions(const fakecloud::RecordedOperation& op, const std::string& text) {
    return op.value.find(text) != std::string::npos;
  }
  // Sets the answer to operation 152, the list of open calls. OpenCalls(1) gives one entry for
  // R001.
  void OpenCalls(int n) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < n; ++i) list.push_back({{"roomId", "R001"}});
    fakecloud::AnswerOperation(cloud, 152, 200, 200, list.dump());
  }
};

TEST_F(ServiceCalls, MenuCallReachesTheCloudAndTheRobot) {
  Start(R"({"isRoomCallSaveWorker":false})");
  size_t from = Mark();
  ASSERT_TRUE(Menu(1).ok());
  auto box = AwaitBox(from, kRoomV01);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->prompt, 1);
  EXPECT_EQ(box->Shown(), (Rows{"", "      正在呼叫服务,请稍后!"}));
  EXPECT_EQ(Voices(from), (std::vector<std::string>{"voice 19"}));
  auto calls = Operations(150);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(Mentions(calls[0], "R001"));
  EXPECT_TRUE(Mentions(calls[0], "呼叫服务员"));

  // From here on the cloud refuses calls, and its message has to appear as the second row of the
  // box.
  fakecloud::AnswerOperation(cloud, 150, 500, 200, "满了");
  from = Mark();
  ASSERT_TRUE(Menu(1).ok());
  EXPECT_EQ(BoxRows(from), (Rows{"呼叫时发生错误", "满了"}));

  // "买单" is a robot call: the robot is asked even though the cloud refused the call.
  from = Mark();
  ASSERT_TRUE(Menu(3).ok());
  EXPECT_EQ(BoxRows(from), (Rows{"呼叫时发生错误", "满了"}));
  // The last entry is the one to look at, because the two earlier calls are still in the record.
  EXPECT_TRUE(Mentions(Operations(150).back(), "买单"));
  // The request to the robot is not tied to the box, so it is awaited separately, for up to 300 *
  // 10 ms = 3 s.
  for (int k = 0; k < 300 && cloud.Requests("POST", "/saas-robot-service/api/v1/call-robot").empty(); ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto robot = cloud.Requests("POST", "/saas-robot-service/api/v1/call-robot");
  // Exactly one request after three calls: the two with index 1 must not have gone to the robot.
  ASSERT_EQ(robot.size(), 1u);
  EXPECT_EQ(robot[0].Query("roomId"), "R001");
}

TEST_F(ServiceCalls, CancelWithoutCardEndsTheCall) {
  Start(R"({"isRoomCallSaveWorker":false})");
  OpenCalls(1);
  size_t from = Mark();
  ASSERT_TRUE(Menu(0).ok());
  EXPECT_EQ(BoxRows(from), (Rows{"", "房间呼叫已结束!"}));
  EXPECT_EQ(Voices(from), (std::vector<std::string>{"voice 20"}));
  auto cancels = Operations(151);
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_TRUE(Mentions(cancels[0], "R001"));

  // Now the read of the open calls fails. The service must report that and not go on to cancel, so
  // the count of operation 151 stays at 1.
  fakecloud::AnswerOperation(cloud, 152, 500, 200, "读不到");
  from = Mark();
  ASSERT_TRUE(Menu(0).ok());
  EXPECT_EQ(BoxRows(from), (Rows{"取消呼叫时发生错误", "读不到"}));
  EXPECT_EQ(Operations(151).size(), 1u);
}

// With the parameter on, index 0 only asks for a card; the swipe that follows ends the call and
// supplies the operator.
TEST_F(ServiceCalls, CancelByStaffCardWithinSixSeconds) {
  Start(R"({"isRoomCallSaveWorker":true})");
  OpenCalls(1);
  size_t from = Mark();
  ASSERT_TRUE(Menu(0).ok());
  auto box = AwaitBox(from, kRoomV01);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->prompt, 3);
  EXPECT_EQ(box->Shown(), (Rows{"", "取消或结束服务请刷卡.."}));
  EXPECT_EQ(box->Key("取消"), 127);
  // Nothing may be cancelled while the card is still awaited.
  EXPECT_TRUE(Operations(151).empty());

  from = Mark();
  ASSERT_TRUE(Card(kRoomV01, kFloorManager).ok());
  EXPECT_EQ(BoxRows(from), (Rows{"", "房间呼叫已结束!"}));
  auto cancels = Operations(151);
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].operatorId, std::string(kFloorManager.archivesId));
}

TEST_F(ServiceCalls, BellPressCallsForTheBellsSpecialRoom) {
  Start(R"({"isRoomCallSaveWorker":false})");
  size_t from = Mark();
  ASSERT_TRUE(gateway->Send(0, kRoomV01, {0x8E, 0x04, 0x01, 0x01}).ok());
  EXPECT_EQ(BoxRows(from), (Rows{"", "      正在呼叫服务,请稍后!"}));
  auto calls = Operations(150);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(Mentions(calls[0], "R001"));
  // A button without call type only logs.
  ASSERT_TRUE(gateway->Send(0, kRoomV01, {0x8E, 0x04, 0x01, 0x0C}).ok());
  // The button number appears in hexadecimal in the log: 0x0C is shown as [C].
  ASSERT_TRUE(service->WaitForOutput("呼叫列表中不存在 命令为[C] 呼叫信息", std::chrono::seconds(5)));
  EXPECT_EQ(Operations(150).size(), 1u);
}

}  // namespace
}  // namespace vdr::e2e
