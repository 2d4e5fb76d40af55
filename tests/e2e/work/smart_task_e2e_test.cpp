// Smart-task flows over the real binary on the workflow venue: a bill opened at a room
// terminal plays the terminal's "开单" music about 3 s later.
#include "tests/e2e/work/workflow_e2e.h"

namespace vdr::e2e {
namespace {

using namespace fakecloud::workflow;
using Rows = std::vector<std::string>;

// Verifies that opening a bill makes the terminal play its configured music, and that this happens
// after a delay and not at once. This helper wraps a record in the nested result that both
// hardware queries return. The fixture supplies the list of music and one task for terminal 1, and
// the two are joined by the music id. The test opens a bill by key, then watches the bus for the
// music message and the cloud for a read of the room's bills.
std::string TaskHardware(const std::string& record) {
  return fakecloud::EnvelopeText(200, R"({"resultCode":"200","resultData":)" + record + "}");
}

class SmartTasks : public WorkflowVenue {
 protected:
  void SetUp() override {
    WorkflowVenue::SetUp();
    cloud.SetJSON("GET", "/api/k7/receive/handbrand/activated", fakecloud::EnvelopeText(200, "1"));
    // The task below names only M1. This entry translates it to musicIndex 4, which is the last
    // byte of the expected bus message.
    cloud.SetJSON("GET", "/api/k7/smart-task-base-music/get",
                  TaskHardware(R"([{"musicId":"M1","musicName":"迎宾","musicIndex":4}])"));
    cloud.SetJSON("GET", "/api/k7/smart-task-config/get", TaskHardware(R"([{
      "flowID":"开单","flowName":"开单迎宾","isAll":false,
      "addressInfos":[{"Address":1,"RoomId":"R001","RoomShowId":"V01"}],
      "musicTask":{"MusicType":2,"MusicInfos":[{"MusicNode":0,"MusicId":"M1","IsLoop":true,"IsInnerCut":false}]},
      "switchTask":{"SwitchType":0,"SwitchInfos":[]},
      "musicAvailable":true,"switchAvailable":false}])"));
  }
};

TEST_F(SmartTasks, OpeningABillPlaysTheTerminalsOpeningMusic) {
  auto box = AskToOpenABill();
  ASSERT_TRUE(box);
  const Bill opened = OpenedBill();
  ASSERT_EQ(box->Key("确认"), 1);

  // Set before the key press, since the delayed task reads the room's bills and must find the new
  // one there.
  AnswerBills(cloud, {{"B9", {opened}}, {"R001", {opened}}});  // the room lists the new bill
  size_t from = Mark();
  ASSERT_TRUE(Key(kRoomV01, 1).ok());
  box = AwaitBox(from, kRoomV01);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->Shown(), (Rows{"【手牌12】开单成功", "刷领班卡操作.."}));
  const auto opened_at = std::chrono::steady_clock::now();
  // The box has arrived but the music has not: it must not be sent together with the confirmation.
  EXPECT_TRUE(To(from, kRoomV01, {0x70}).empty());
  std::vector<std::string> music;
  // Waits up to 1000 * 10 ms = 10 s, well over the expected delay, and also accepts 0x71 so that a
  // wrong command shows up in the comparison.
  for (int k = 0; k < 1000 && music.empty(); ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    music = To(from, kRoomV01, {0x70, 0x71});
  }
  const auto waited = std::chrono::steady_clock::now() - opened_at;
  EXPECT_EQ(music, (std::vector<std::string>{"70 05 00 01 04"}));
  // The clock starts only after the box was seen, so slightly less than 3 s is measured.
  EXPECT_GE(waited, std::chrono::milliseconds(2500));
  bool roomRead = false;
  // Operation 30 serves other bill reads too; the member name "RoomId" picks out the one made for
  // the room.
  for (const auto& op : Operations(30)) roomRead |= op.value.find("\"RoomId\"") != std::string::npos;
  EXPECT_TRUE(roomRead);
}

}  // namespace
}  // namespace vdr::e2e
