/*
 * Follows the touch-smart and room-state-work records between their row in the local table, the
 * cloud's copy and the value published in the process. A test seeds the row, directly or through
 * FirstInitData(false), programs the fake cloud's answer, then calls a service's Get or Save. It
 * then compares the returned record, the row, the published value and the requests sent, since
 * these may differ on purpose. The two LocalFieldRules tests call the field checks directly,
 * without database or cloud.
 */
#include <gtest/gtest.h>

#include "local_fixture.h"
#include "vodaderav/data/local/first_init.h"

namespace vdr::local {
namespace {

// --- touch-smart -----------------------------------------------------------------------

TEST_F(LocalTest, TouchSmartCloudCopyDifferingOnlyInLocalFieldsWritesNothing) {
  // Each side differs from the defaults in one local field only: IRCEnable here,
  // BluetoothModuleEnable in the cloud's copy. The comparison leaves such fields out, so the two
  // count as equal, the cloud's flag is not taken and the row keeps its exact text.
  TouchSmartConfig local = CreateTouchSmartConfig();
  local.IRCEnable = true;
  StoreRow("touch-smart", jsonx::Dump(jsonx::Encode(local)));
  const std::string before = Row("touch-smart");
  TouchSmartConfig remote = CreateTouchSmartConfig();
  remote.BluetoothModuleEnable = true;
  ServeRecord("/api/k7/function-switch-config", jsonx::Dump(jsonx::Encode(remote)));
  auto loaded = TouchSmartConfigService().Get(true);
  EXPECT_TRUE(loaded.record.IRCEnable);
  EXPECT_FALSE(loaded.record.BluetoothModuleEnable);
  EXPECT_EQ(Row("touch-smart"), before);
}

// The cloud's copy still has NewConsolePanelEnable at its default, so taking that copy whole would
// lose the local true. The merge must move the delay of 30 and IsCenterConsole across and leave
// the local flag standing. Decoding the row afterwards proves that the merged record was stored as
// well as returned.
TEST_F(LocalTest, TouchSmartCloudCopyTakesTheSyncedFieldsAndKeepsTheLocalOnes) {
  TouchSmartConfig local = CreateTouchSmartConfig();
  local.NewConsolePanelEnable = true;
  StoreRow("touch-smart", jsonx::Dump(jsonx::Encode(local)));
  TouchSmartConfig remote = CreateTouchSmartConfig();
  remote.Human.Human1Delay = 30;
  remote.External.IsCenterConsole = true;
  ServeRecord("/api/k7/function-switch-config", jsonx::Dump(jsonx::Encode(remote)));
  auto loaded = TouchSmartConfigService().Get(true);
  EXPECT_EQ(loaded.record.Human.Human1Delay, 30);
  EXPECT_TRUE(loaded.record.NewConsolePanelEnable);
  TouchSmartConfig stored;
  ASSERT_TRUE(jsonx::DecodeText(Row("touch-smart"), stored).ok());
  EXPECT_TRUE(stored.External.IsCenterConsole);
  EXPECT_TRUE(stored.NewConsolePanelEnable);
}

TEST_F(LocalTest, TouchSmartSaveChecksDelaysAndDoorSwitch) {
  FirstInitData(false);
  AcceptSave("/api/k7/function-switch-config/save");
  TouchSmartConfig c = CreateTouchSmartConfig();
  // A delay of 0 is refused. The record is then rebuilt from defaults, so that the door switch
  // index is the only fault in the second attempt.
  c.Human.Human1Delay = 0;
  EXPECT_EQ(TouchSmartConfigService().Save(c).ErrorText(), "检测参数存在错误！");
  c = CreateTouchSmartConfig();
  c.DoorCard.DoorCardSwitchIndex = 16;
  EXPECT_EQ(TouchSmartConfigService().Save(c).ErrorText(), "检测参数存在错误！");
  // Both refusals must come before the POST. This has to be checked ahead of the valid save below,
  // which does send a request.
  EXPECT_TRUE(cloud_.Requests().empty());
  // -1 is the default index and passes, while 16 did not.
  c.DoorCard.DoorCardSwitchIndex = -1;
  c.IRCEnable = true;
  ASSERT_TRUE(TouchSmartConfigService().Save(c).ok());
  EXPECT_EQ(cloud_.Count("POST", "/api/k7/function-switch-config/save"), 1);
  EXPECT_TRUE(SmartConfig()->IRCEnable);
}

TEST_F(LocalTest, TouchSmartSaveWithCloudDownAnswersServerErrorAndKeepsAll) {
  FirstInitData(false);
  cloud_.Fail("POST", "/api/k7/function-switch-config/save", fakecloud::Reply{502, "down"});
  const std::string before = Row("touch-smart");
  TouchSmartConfig c = CreateTouchSmartConfig();
  // IsNTC is true by default, so turning it off would show in the row or in the published record
  // if Save changed either before the cloud had accepted it.
  c.IsNTC = false;
  testkit::LogCapture logs;
  EXPECT_EQ(TouchSmartConfigService().Save(c).ErrorText(), "服务器访问异常！");
  EXPECT_TRUE(logs.Contains("/api/k7/function-switch-config/save"));
  EXPECT_EQ(Row("touch-smart"), before);
  EXPECT_TRUE(SmartConfig()->IsNTC);
}

TEST_F(LocalTest, TouchSmartGetterLoadsWhenNothingIsPublished) {
  TouchSmartConfigService s;
  // InitData supplies a local record but publishes nothing, so the first getter call has to load
  // and goes to the cloud. That load publishes its result, and the second call is answered without
  // another GET.
  s.InitData(CreateTouchSmartConfig());
  ServeRecord("/api/k7/function-switch-config", R"({"isNTC":false,"human":{"human1Delay":5,"human2Delay":5}})");
  auto got = s.GetTouchSmartConfig();
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got.value()->IsNTC);
  EXPECT_FALSE(SmartConfig()->IsNTC);
  EXPECT_EQ(cloud_.Count("GET", "/api/k7/function-switch-config"), 1);
  ASSERT_TRUE(s.GetTouchSmartConfig().ok());  // published now: no second read
  EXPECT_EQ(cloud_.Count("GET", "/api/k7/function-switch-config"), 1);
}

// --- room-state-work -------------------------------------------------------------------

TEST_F(LocalTest, LampSaveFixesTheAlwaysFlagsAndSecondColours) {
  FirstInitData(false);
  AcceptSave("/api/k7/room-state-lamp-config/save");
  RoomStateLampConfig c;
  // The free state has fixed values: the flag is forced back to true and the second colour to
  // 0000FF, whatever the caller passes. The first colour 111111 and the call colour ABCDEF go
  // through as given.
  c.IsFreeAlways = false;
  c.FreeColor2 = "123456";
  c.CallColor2 = "ABCDEF";
  c.FreeColor1 = "111111";
  c.IsCallAlways = true;
  ASSERT_TRUE(RoomStateWorkConfigService().SaveRoomStateLampConfig(c).ok());
  RoomStateWorkConfig stored;
  ASSERT_TRUE(jsonx::DecodeText(Row("room-state-work"), stored).ok());
  EXPECT_TRUE(stored.RoomLamp.IsFreeAlways);
  EXPECT_EQ(stored.RoomLamp.FreeColor2, "0000FF");
  EXPECT_EQ(stored.RoomLamp.FreeColor1, "111111");
  EXPECT_EQ(stored.RoomLamp.CallColor2, "ABCDEF");
  EXPECT_TRUE(stored.RoomLamp.IsCallAlways);
  EXPECT_TRUE(stored.RoomLamp.IsNoConsumeAlways);
  EXPECT_EQ(RoomStateWork()->RoomLamp.FreeColor1, "111111");
  auto sent = cloud_.Requests("POST", "/api/k7/room-state-lamp-config/save");
  ASSERT_EQ(sent.size(), 1u);
  // The corrected values are already in the request body, so the correction comes before the POST
  // and the cloud and the local row receive the same lamp settings.
  EXPECT_NE(sent[0].body.find(R"("isFreeAlways":true,"freeColor1":"111111","freeColor2":"0000FF")"),
            std::string::npos);
}

TEST_F(LocalTest, CentreConsoleSaveChecksPlansAndFillsTheShowIndexes) {
  FirstInitData(false);
  AcceptSave("/api/k7/room-state-center-console-config/save");
  RoomStateWorkConfigService s;
  RoomStateCenterConsoleConfig c;
  // -2 lies one below the accepted -1. Plan 11 is refused here, while plan 10 is accepted further
  // down for the free plan index.
  for (int64_t bad : {11, -2}) {
    c.SpecialPlanIndex2 = bad;
    EXPECT_EQ(s.SaveRoomStateCenterConsoleConfig(c).ErrorText(), "检测参数存在错误！");
  }
  EXPECT_TRUE(cloud_.Requests().empty());
  c.SpecialPlanIndex2 = -1;
  // Four zeros count as not filled in and become 0, 1, 2, 3. The later list 0, 0, 0, 1 also
  // repeats zero but is stored unchanged, so repetition alone does not trigger the filling.
  c.NewCenterConsoleShowModelIndex = {0, 0, 0, 0};
  ASSERT_TRUE(s.SaveRoomStateCenterConsoleConfig(c).ok());
  EXPECT_EQ(RoomStateWork()->Center.NewCenterConsoleShowModelIndex, (std::array<int64_t, 4>{0, 1, 2, 3}));
  c.NewCenterConsoleShowModelIndex = {0, 0, 0, 1};
  c.CenterConsoleFreePlanIndex = 10;
  ASSERT_TRUE(s.SaveRoomStateCenterConsoleConfig(c).ok());
  RoomStateWorkConfig stored;
  ASSERT_TRUE(jsonx::DecodeText(Row("room-state-work"), stored).ok());
  EXPECT_EQ(stored.Center.NewCenterConsoleShowModelIndex, (std::array<int64_t, 4>{0, 0, 0, 1}));
  EXPECT_EQ(stored.Center.CenterConsoleFreePlanIndex, 10);
}

// An empty reserved colour is taken from the free colour, AA0000. Empty finished and no-consume
// colours are taken from the using colour, 00BB00. The row still holds the empty string
// afterwards, so a later load has to fill the gaps again.
TEST_F(LocalTest, EmptyFirstColoursAreFilledInTheRecordOnly) {
  RoomStateWorkConfig c = CreateRoomStateWorkConfig();
  c.RoomLamp.ReservedColor1 = "";
  c.RoomLamp.FinishedColor1 = "";
  c.RoomLamp.NoConsumeColor1 = "";
  c.RoomLamp.FreeColor1 = "AA0000";
  c.RoomLamp.UsingColor1 = "00BB00";
  StoreRow("room-state-work", jsonx::Dump(jsonx::Encode(c)));
  auto loaded = RoomStateWorkConfigService().Get(false);
  EXPECT_EQ(loaded.record.RoomLamp.ReservedColor1, "AA0000");
  EXPECT_EQ(loaded.record.RoomLamp.FinishedColor1, "00BB00");
  EXPECT_EQ(loaded.record.RoomLamp.NoConsumeColor1, "00BB00");
  EXPECT_NE(Row("room-state-work").find(R"("reservedColor1":"")"), std::string::npos);
}

TEST(LocalFieldRules, LampColoursCountCharacters) {
  struct Case {
    std::string colour;
    bool ok;
  };
  // Six characters, not six bytes: "红绿" is six bytes.
  const Case cases[] = {{"FF0000", true}, {"红绿", false}, {"红绿蓝黄青紫", true}, {"FFF", false},
                        {"FF00000", false}, {"      ", false}, {"", false}};
  for (const auto& c : cases) {
    // The untouched record must pass first, so that a refusal can only come from the one colour
    // changed. Six spaces have the right length and still fail, because a blank value is refused.
    // The six Chinese characters pass although they take eighteen bytes in UTF-8.
    RoomStateLampConfig lamp;
    EXPECT_TRUE(CheckRoomStateLampFieldRules(lamp).ok());
    lamp.CallColor2 = c.colour;
    EXPECT_EQ(CheckRoomStateLampFieldRules(lamp).ok(), c.ok) << c.colour;
  }
}

TEST(LocalFieldRules, WindowTimesContainATimeOfDay) {
  struct Case {
    std::string time;
    bool ok;
  };
  // The time may stand anywhere in the text, so a leading T, a date or a trailing Z does no harm.
  // It needs two digits in each part, hours up to 23 and minutes and seconds up to 59. 25:00:00
  // fails because what follows its first digit, 5:00:00, has an hour of one digit only.
  const Case cases[] = {{"23:59:59", true},   {"00:00:00", true},   {"T08:00:00", true},
                        {"2024-03-05 08:00:00", true}, {"08:00:00Z", true}, {"至 12:30:00 止", true},
                        {"24:00:00", false},  {"23:60:00", false},  {"23:00:60", false},
                        {"8:00:00", false},   {"", false},          {"aa:bb:cc", false},
                        {"25:00:00", false},  {"08:00", false},     {"08-00-00", false}};
  for (const auto& c : cases) {
    RoomStateCenterConsoleConfig center;
    EXPECT_TRUE(CheckCenterConsoleFieldRules(center).ok());
    center.Special2EndTime = c.time;
    EXPECT_EQ(CheckCenterConsoleFieldRules(center).ok(), c.ok) << c.time;
  }
}

}  // namespace
}  // namespace vdr::local
