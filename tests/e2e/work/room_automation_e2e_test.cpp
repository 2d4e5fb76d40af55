// The real binary in test mode on the workflow venue: a room terminal's state screen brings
// the room's scene and fog glass as the cloud's room state asks, once.
#include "tests/e2e/work/workflow_e2e.h"

namespace vdr::e2e {
namespace {

// The record is pasted in unquoted, so it must already be valid JSON; it ends up as resultData
// inside the envelope, beside a resultCode that is text, not a number.
std::string Hardware(const std::string& record) {
  return fakecloud::EnvelopeText(200, R"({"resultCode":"200","resultData":)" + record + "}");
}

class RoomAutomation : public WorkflowVenue {
 protected:
  void SetUp() override {
    WorkflowVenue::SetUp();
    // R001 alone is 待结账; another id gets 空闲.
    cloud.Handle("GET", "/api/k7/room/state/info/v2", [](const fakecloud::RecordedRequest& req) {
      const std::string state = req.Query("id") == "R001" ? "待结账" : "空闲";
      return fakecloud::Reply{200, fakecloud::EnvelopeText(200, R"({"state":")" + state +
                                                                     R"(","statePlus":"","callAmount":0})")};
    });
    cloud.SetJSON("GET", "/api/k7/room-composite-config",
                  Hardware(R"({"center":{"isRoomLampWithCenterConsole":true,"centerConsoleUsingPlanIndex":2}})"));
    cloud.SetJSON("GET", "/api/k7/fog-glass-config",
                  Hardware(R"([{"switchIndex":3,"address":1,"roomId":"R001","freeState":0,"useState":1}])"));
  }
};

TEST_F(RoomAutomation, StateScreenBringsSceneAndFogGlassOnce) {
  Start();
  const std::vector<uint8_t> control = {0x58, 0x80, 0x7F, 0x7E, 0x7D};
  // The mark precedes the send, so a quick answer still falls after it.
  size_t from = Mark();
  ASSERT_TRUE(gateway->Send(0, fakecloud::workflow::kRoomV01, {0x44, 0x03, 0x0A}).ok());
  // Whole vectors are compared, so the order counts too: the lamp comes first, then the four
  // control messages.
  EXPECT_EQ(Await(from, fakecloud::workflow::kRoomV01, control, 5),
            (std::vector<std::string>{"lamp 待结账", "80 04 02 FE", "7F 04 FE FF", "7E 04 03 01", "7D 04 FE FF"}));
  from = Mark();
  ASSERT_TRUE(gateway->Send(0, fakecloud::workflow::kRoomV01, {0x44, 0x03, 0x0A}).ok());
  // Absence cannot be awaited, so the repeated screen gets a fixed 1.5 seconds in which a second
  // set could arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // 0x58 is left out here, so a repeated lamp message does not fail the test.
  EXPECT_TRUE(To(from, fakecloud::workflow::kRoomV01, {0x80, 0x7F, 0x7E, 0x7D}).empty());
}

}  // namespace
}  // namespace vdr::e2e
