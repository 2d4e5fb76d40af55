/*
 * Checks the records kept for terminals: configuration snapshots merged from two upload frames,
 * contact times of sub-modules, attendance terminals with their users, and the text form of
 * instants. The services store JSON text under a string key, so the tests read back through the
 * service for meaning and through the db tables for the exact text. Order matters for snapshots: a
 * first frame can create one, a second frame can only amend one that exists. Module times live
 * both in a table and in SmartModuleOnlineMap, which InitModuleOnline fills from the stored rows.
 */
#include <gtest/gtest.h>

#include "local_fixture.h"
#include "vodaderav/data/local/instant.h"
#include "vodaderav/data/local/snapshot.h"
#include "vodaderav/data/local/zk_smart.h"

namespace vdr::local {
namespace {

SmartFirstFrameConfig FirstFrame() {
  SmartFirstFrameConfig f;
  f.Parameter.Baudrate = 50;
  f.Parameter.Volume = 7;
  f.Parameter.DefaultPassword = "12345678";
  f.DataVersion.Goods = 3;
  f.Config.External.IsCenterConsole = true;
  f.Config.Human.IsHuman1Enable = true;  // not taken from the first frame
  f.Config.DoorCard.IsDoorCardEnable = true;
  f.K7FirmwareSize = 123456;
  f.RoomLamp.FreeColor1 = 0xFF0000;
  return f;
}

// The three arrays hold different sequences so that a mix-up between size, version and hash would
// show. IsDoorCardEnable contradicts the first frame on purpose, to reveal which frame was applied
// last.
SmartSencondFrameConfig SecondFrame() {
  SmartSencondFrameConfig f;
  f.FirmwareSize = {1, 2, 3, 4, 5, 6, 7};
  f.FirmwareVersion = {7, 6, 5, 4, 3, 2, 1};
  f.DataHash = {11, 12, 13, 14, 15, 16, 17};
  f.Human = HumanEnable{true, false, 9, 8};
  f.IRCEnable = true;
  f.IsDoorCardEnable = false;
  f.BootLoader = 2;
  return f;
}

TEST_F(LocalTest, FirstFrameWithoutSnapshotStartsFromTheDefaults) {
  TouchSmartConfigDataService s;
  ASSERT_TRUE(s.UploadFirstFrame("17", FirstFrame()).ok());
  auto d = s.GetByAddress("17");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->Parameter.Volume, 7);
  EXPECT_EQ(d->Parameter.DefaultPassword, "12345678");
  EXPECT_TRUE(d->Config.External.IsCenterConsole);
  // The frame's human sensor settings are skipped, so the flag stays off and both delays keep the
  // default 5.
  EXPECT_FALSE(d->Config.Human.IsHuman1Enable);
  EXPECT_EQ(d->Config.Human.Human1Delay, 5);
  EXPECT_EQ(d->Config.Human.Human2Delay, 5);
  EXPECT_EQ(d->K7FirmwareSize, 123456);
  // Stays at seven zeros, as these values arrive with the second frame.
  EXPECT_EQ(d->FirmwareSize, Seven{});
}

TEST_F(LocalTest, SecondFrameWithoutSnapshotStoresNothing) {
  auto [d, st] = TouchSmartConfigDataService().UploadSencondFrame("18", SecondFrame());
  EXPECT_EQ(st.ErrorText(), "record not found");
  // The failed merge must not leave a half-filled row built from defaults behind.
  EXPECT_FALSE(db::TouchSmartConfigData().Get("18").ok());
}

TEST_F(LocalTest, FirstFrameAfterSecondKeepsTheSecondFramesFields) {
  TouchSmartConfigDataService s;
  ASSERT_TRUE(s.UploadFirstFrame("19", FirstFrame()).ok());
  auto [merged, st] = s.UploadSencondFrame("19", SecondFrame());
  ASSERT_TRUE(st.ok());
  EXPECT_FALSE(merged.Config.DoorCard.IsDoorCardEnable);  // last frame wins
  // Sending the first frame again must lay its own fields over the stored snapshot rather than
  // start from the defaults, or the sizes, hashes and human settings from the second frame would
  // be lost. The door card flag is carried by both frames and so goes true, false, true.
  ASSERT_TRUE(s.UploadFirstFrame("19", FirstFrame()).ok());
  auto d = s.GetByAddress("19");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->FirmwareSize, (Seven{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(d->FirmwareVersion, (Seven{7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(d->DataHash, (Seven{11, 12, 13, 14, 15, 16, 17}));
  EXPECT_TRUE(d->Config.Human.IsHuman1Enable);
  EXPECT_EQ(d->Config.Human.Human1Delay, 9);
  EXPECT_TRUE(d->Config.IRCEnable);
  EXPECT_EQ(d->BootLoader, 2);
  EXPECT_TRUE(d->Config.DoorCard.IsDoorCardEnable);  // first frame again
}

TEST_F(LocalTest, SnapshotJsonKeepsItsKeys) {
  TouchSmartConfigDataService s;
  ASSERT_TRUE(s.UploadFirstFrame("20", FirstFrame()).ok());
  auto row = db::TouchSmartConfigData().Get("20");
  ASSERT_TRUE(row.ok());
  const std::string& v = row->Value;
  // rfind with position 0 compared to 0 means "starts with", which pins the order of the leading
  // keys as well as their spelling.
  EXPECT_EQ(v.rfind(R"({"parameter":{"baudrate":50,"volume":7,)", 0), 0u) << v;
  // Key spelling is mixed ("DataVersion" beside "dataHash") and has to stay so for stored rows to
  // remain readable. The firmware sizes are written out as seven zeros even before a second frame
  // came.
  for (const char* key : {"\"DataVersion\":", "\"config\":", "\"firmwareSize\":[0,0,0,0,0,0,0]", "\"K7FirmwareSize\":",
                          "\"upgradeStatus\":", "\"centerConsole\":", "\"roomLamp\":", "\"bootLoader\":",
                          "\"isPMEnable\":", "\"eeprom\":", "\"dataHash\":", "\"NoConsumeColor1\":"})
    EXPECT_NE(v.find(key), std::string::npos) << key;
}

TEST_F(LocalTest, UndecodableSnapshotIsReportedAndNotOverwritten) {
  ASSERT_TRUE(db::TouchSmartConfigData().Save("21", {"21", "not json"}).ok());
  // Unlike a missing row, an unreadable one is not replaced by defaults: the upload fails and the
  // old text remains.
  EXPECT_FALSE(TouchSmartConfigDataService().UploadFirstFrame("21", FirstFrame()).ok());
  EXPECT_EQ(db::TouchSmartConfigData().Get("21")->Value, "not json");
}

// --- sub-module presence ---------------------------------------------------------------

TEST_F(LocalTest, ModuleStatesAllZeroWriteNothing) {
  SmartModuleOnlineService s;
  ASSERT_TRUE(s.Online("30", SmartModuleState{}).ok());
  EXPECT_FALSE(db::SmartModuleOnline().Get("30").ok());
  // The in-memory map is left without an entry as well, not just the table.
  EXPECT_FALSE(SmartModuleOnlineMap.Contains("30"));
}

TEST_F(LocalTest, OnlyTheConnectedModulesGetANewTime) {
  testkit::FakeClockScope clk(clock::FromLocal(2024, 5, 10, 14, 0, 0));
  SmartModuleOnlineService s;
  SmartModuleState all;
  all.CenterConsole = all.RoomLamp = all.RCCall = all.IRC = all.SwitchPanel = all.BlueToothAudio = 1;
  all.Relay = 1;  // not recorded
  ASSERT_TRUE(s.Online("31", all).ok());
  clk->Advance(std::chrono::minutes(1));
  SmartModuleState bt;
  // 2 counts as connected just as 1 does; the modules left at 0 here must keep their earlier time.
  bt.BlueToothAudio = 2;
  ASSERT_TRUE(s.Online("31", bt).ok());
  auto info = SmartModuleOnlineMap.Load("31");
  ASSERT_TRUE(info);
  // Six, although seven states were set in the first call, since the relay is left out. The second
  // call merges into the entry: module 120 moves to 14:01 and module 80 stays at 14:00.
  EXPECT_EQ(info->Modules.size(), 6u);
  EXPECT_EQ(info->Modules.at(120).At, clock::FromLocal(2024, 5, 10, 14, 1, 0));
  EXPECT_EQ(info->Modules.at(80).At, clock::FromLocal(2024, 5, 10, 14, 0, 0));
  // Module codes become text keys and are sorted as text, which puts "111" and "120" before "40".
  EXPECT_EQ(db::SmartModuleOnline().Get("31")->Value,
            R"({"Modules":{"111":"2024-05-10T14:00:00+08:00","120":"2024-05-10T14:01:00+08:00",)"
            R"("40":"2024-05-10T14:00:00+08:00","45":"2024-05-10T14:00:00+08:00",)"
            R"("70":"2024-05-10T14:00:00+08:00","80":"2024-05-10T14:00:00+08:00"}})");
}

TEST_F(LocalTest, InitModuleOnlineSkipsRowsThatAreNotJson) {
  db::SmartModuleOnline t;
  ASSERT_TRUE(t.Save("1", {"1", R"({"Modules":{"80":"2024-05-10T14:00:00.5+08:00"}})"}).ok());
  // Placed between two readable rows, so the load must carry on past it.
  ASSERT_TRUE(t.Save("2", {"2", "garbage"}).ok());
  // The lower-case "modules" key is accepted too, and 06:00 UTC is the same instant as 14:00 at
  // +08:00.
  ASSERT_TRUE(t.Save("3", {"3", R"({"modules":{"40":"2024-05-10T06:00:00Z"}})"}).ok());
  SmartModuleOnlineService().InitModuleOnline();
  EXPECT_EQ(SmartModuleOnlineMap.Size(), 2u);
  EXPECT_FALSE(SmartModuleOnlineMap.Contains("2"));
  EXPECT_EQ(SmartModuleOnlineMap.Load("3")->Modules.at(40).At, clock::FromLocal(2024, 5, 10, 14, 0, 0));
}

// --- attendance terminals --------------------------------------------------------------

TEST_F(LocalTest, RegistrationIsStoredUnderItsSerialNumber) {
  ZKSmartInfoService s;
  EXPECT_EQ(s.GetBySN("CKJ1").ErrorText(), "record not found");
  ZKSmartInfo info{"CKJ1", "opts", "83", "2.4.1", "1", Instant{clock::FromLocal(2024, 5, 10, 14, 3, 9)}};
  ASSERT_TRUE(s.Save(info).ok());
  auto got = s.GetBySN("CKJ1");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Pushver, "2.4.1");
  EXPECT_EQ(got->LastDateTime, info.LastDateTime);
  EXPECT_NE(db::ZKSmart().Get("CKJ1")->Value.find(R"("lastDateTime":"2024-05-10T14:03:09+08:00")"),
            std::string::npos);
}

TEST_F(LocalTest, UserKeysOfSerialAndPinCanCollide) {
  ZKSmartUserService s;
  // Serial and PIN are joined without a separator: "A1" with "23" and "A12" with "3" both give
  // "A123", so the second save replaces the first user.
  ASSERT_TRUE(s.Save({"A1", "23", "张三", "0"}).ok());
  ASSERT_TRUE(s.Save({"A12", "3", "李四", "14"}).ok());
  auto users = s.GetAll();
  ASSERT_TRUE(users.ok());
  ASSERT_EQ(users->size(), 1u);
  EXPECT_EQ((*users)[0].Name, "李四");
}

TEST_F(LocalTest, UserRowThatIsNotJsonIsLeftOut) {
  ZKSmartUserService s;
  ASSERT_TRUE(s.Save({"SN", "1", "a", "0"}).ok());
  // Its key falls between those of the two good users, so the reading must go on after it.
  ASSERT_TRUE(db::ZKSmartUser().Save("SN2", {"SN2", "{broken"}).ok());
  ASSERT_TRUE(s.Save({"SN", "3", "c", "0"}).ok());
  auto users = s.GetAll();
  ASSERT_TRUE(users.ok());
  ASSERT_EQ(users->size(), 2u);
  EXPECT_EQ((*users)[1].PIN, "3");
}

// --- instants ----------------------------------------------------------------------------

TEST(LocalInstant, TextForms) {
  // For accepted text, back is the form FormatInstant writes: 06:03:09Z turns into 14:03:09+08:00
  // and .500000000 is cut to .5, while the year-one instant keeps its Z. Rejected are a space in
  // place of T, a missing offset, month 13 and a dot without digits.
  struct Case {
    const char* text;
    bool ok;
    const char* back;
  } cases[] = {
      {"2024-05-10T14:03:09.1234567+08:00", true, "2024-05-10T14:03:09.1234567+08:00"},
      {"2024-05-10T06:03:09Z", true, "2024-05-10T14:03:09+08:00"},
      {"2024-05-10T14:03:09.500000000+08:00", true, "2024-05-10T14:03:09.5+08:00"},
      {"0001-01-01T00:00:00Z", true, "0001-01-01T00:00:00Z"},
      {"2024-05-10 14:03:09", false, ""},
      {"2024-05-10T14:03:09", false, ""},
      {"2024-13-10T14:03:09Z", false, ""},
      {"2024-05-10T14:03:09.+08:00", false, ""},
  };
  for (const auto& c : cases) {
    Instant t;
    EXPECT_EQ(ParseInstant(c.text, t), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(FormatInstant(t), c.back) << c.text;
    }
  }
}

}  // namespace
}  // namespace vdr::local
