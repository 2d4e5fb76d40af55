// One customer's visit on the demo venue with its remembering front desk, over the real
// binary, as the README's walk-through acts it out at room V02 (terminal 2): wristband 001
// opens a bill, the floor manager names technician 8001, whose swipes start and end the
// clock, and the door reader then opens for the wristband in its own room only.
#include "tests/e2e/work/workflow_e2e.h"
#include "tools/fakecloud/front_desk.h"

namespace vdr::e2e {
namespace {

constexpr uint8_t kV01 = 1, kV02 = 2;
constexpr const char* kBand001 = "00a1b2c3d4", *kVisitFloorManager = "0022220001", *kVisitTechnician = "0011110001";
constexpr uint8_t kCommandNameClock = 0x16, kCommandDoor = 0x94;

class DemoVisit : public WorkflowVenue {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cloud.LoadVenue(Venues() + "/demo").ok());
    fakecloud::ServeFrontDesk(cloud);
    ASSERT_TRUE(cloud.Start().ok());
  }
  std::optional<gatewaysim::Box> CardBox(uint8_t address, const char* card) {
    const size_t from = Mark();
    if (!gateway->SendCard(0, address, card).ok()) return std::nullopt;
    return AwaitBox(from, address);
  }
  std::optional<gatewaysim::Box> KeyBox(uint8_t address, uint8_t key) {
    const size_t from = Mark();
    if (!Key(address, key).ok()) return std::nullopt;
    return AwaitBox(from, address);
  }
  // The door commands a swipe of wristband 001 brings, once `count` of them have come.
  std::vector<std::string> Door(uint8_t address, size_t count) {
    const size_t from = Mark();
    if (!gateway->Send(0, address, gatewaysim::DoorCardMessage(kBand001)).ok()) return {};
    return Await(from, address, {kCommandDoor}, count);
  }
};

TEST_F(DemoVisit, WristbandOpensTheBillAndTheNamedTechnicianStartsAndEndsTheClock) {
  StartService();
  ASSERT_FALSE(HasFatalFailure());

  auto ask = CardBox(kV02, kBand001);
  ASSERT_TRUE(ask) << service->Stdout();
  ASSERT_EQ(ask->Shown().size(), 2u);
  EXPECT_EQ(ask->Shown()[0].rfind("【房间V02】 开单时间:", 0), 0u) << ask->Shown()[0];
  EXPECT_EQ(ask->Shown()[1], "确定要开单吗?");
  EXPECT_EQ(ask->Key("确认"), 1);
  auto opened = KeyBox(kV02, 1);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->Shown(), (std::vector<std::string>{"【手牌001】开单成功", "刷领班卡操作.."}));
  auto bills = Operations(0);
  ASSERT_EQ(bills.size(), 1u);
  EXPECT_NE(bills[0].value.find("\"roomId\":\"R002\""), std::string::npos) << bills[0].value;
  EXPECT_NE(bills[0].value.find("\"handbrandId\":\"HB01\""), std::string::npos) << bills[0].value;

  size_t from = Mark();
  ASSERT_TRUE(gateway->SendCard(0, kV02, kVisitFloorManager).ok());
  ASSERT_EQ(Await(from, kV02, {0x34}, 1).size(), 1u) << service->Stdout();  // his card menu
  from = Mark();
  ASSERT_TRUE(gateway->SendCommand(0, kV02, kCommandNameClock, {1, 1, 0x80, 0x01, 0xFF}).ok());  // foot bath, 8001
  auto named = AwaitBox(from, kV02);
  ASSERT_TRUE(named) << service->Stdout();
  EXPECT_EQ(named->Shown(), (std::vector<std::string>{"点钟 8001 成功！"}));

  auto started = CardBox(kV02, kVisitTechnician);
  ASSERT_TRUE(started) << service->Stdout();
  EXPECT_EQ(started->Shown(), (std::vector<std::string>{"【房间 V02】【手牌 001】", "8001 起钟成功 点钟", "足浴 时长:60",
                                                        "----更多操作按【菜单】按钮----"}));
  auto ending = CardBox(kV02, kVisitTechnician);
  ASSERT_TRUE(ending);
  EXPECT_EQ(ending->Key("确认"), 40) << ending->Shown()[0];
  auto ended = KeyBox(kV02, 40);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->Shown(), (std::vector<std::string>{"下钟成功【足浴】", "加钟请按【菜单】"}));
  auto modes = Operations(9);
  ASSERT_EQ(modes.size(), 2u);
  EXPECT_NE(modes[0].value.find("\"mode\":0"), std::string::npos) << modes[0].value;
  EXPECT_NE(modes[1].value.find("\"mode\":1"), std::string::npos) << modes[1].value;

  EXPECT_EQ(Door(kV02, 2), (std::vector<std::string>{"door toggle", "door beep 1x"}));
  EXPECT_EQ(Door(kV01, 1), (std::vector<std::string>{"door beep 3x"}));
}

}  // namespace
}  // namespace vdr::e2e
