// The terminal and channel registry: refresh rules, lookups and the console overview.
#include "qellib/common/jsonx/jsonx.h"
#include "vodaderav/data/can_smart.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/fakes/cloud.h"
#include "vodaderav/data/load_frame.h"
#include "vodaderav/data/local/module_online.h"
#include "vodaderav/data/local/touch_smart.h"
#include "vodaderav/data/peripherals.h"
#include "vodaderav/data/rooms.h"
#include "vodaderav/data/smart_state.h"

namespace vdr::data {
namespace {

using Registry = testkit::DemoCloud;

// Gives a listed terminal the live data a connected device would report. The second and third
// values of SmartDev are DevIndex and CanIndex, so DevIndex is 7 for each terminal set up this
// way.
void GoOnline(const std::string& address, uint32_t canIndex) {
  CanSmartMap.UpdateIfPresent(address, [&](Smart& s) {
    s.State = 1;
    s.Dev = SmartDev{"SN-" + address, 7, canIndex, "V2.1", 201, "26.5"};
  });
}

TEST_F(Registry, RefreshKeepsLiveFieldsAndStartsNewTerminalsOffline) {
  InitCan(true);
  ASSERT_EQ(CanSmartMap.Size(), 5u);
  GoOnline("1", 0);
  CanMap.UpdateIfPresent(1, [](CanInfo& c) {
    c.IsConn = true;
    c.IsExistsSmart = true;
    c.DevIndex = 42;
  });

  // Terminal 1 changes room and type, terminal 9 is new, and the others are missing from the list.
  // The refresh must take RoomID and Type from here but keep State and Dev from the registry.
  Answer("/api/k7/smart/get", R"([{"address":"1","roomID":"R009","type":7,"canListID":2},
                                  {"address":"9","roomID":"R001","type":4,"canListID":1}])");
  Answer("/api/k7/can/get", R"([{"autoID":1,"canAddress":"10.0.0.9","type":4,"channel":1,"canID":3}])");
  InitCan(false);

  auto one = GetSmartByAddress("1");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->RoomID, "R009");
  EXPECT_EQ(one->Type, 7);
  EXPECT_EQ(one->State, 1);
  EXPECT_EQ(one->Dev.SerialNumber, "SN-1");
  EXPECT_EQ(one->Dev.Version, "V2.1");
  EXPECT_EQ(one->Dev.Temperature, "26.5");
  EXPECT_EQ(one->Dev.DevIndex, 7u);
  // The cast selects the overload for a numeric address, which finds the entry stored under the
  // text "9".
  auto nine = GetSmartByAddress(uint8_t{9});
  ASSERT_TRUE(nine);
  EXPECT_EQ(nine->State, 0);
  EXPECT_EQ(nine->Dev.SerialNumber, "");
  EXPECT_TRUE(GetSmartByAddress("2"));  // no longer listed, still found

  auto can = GetCanByAutoId(1);
  ASSERT_TRUE(can);
  EXPECT_TRUE(can->IsConn);
  EXPECT_TRUE(can->IsExistsSmart);
  EXPECT_EQ(can->DevIndex, 42u);
  EXPECT_EQ(can->CanAddress, "10.0.0.9");
  // The list's "channel" ends up in CanIndex and its "type" in DevType, while the connection flags
  // and DevIndex survive from before the refresh.
  EXPECT_EQ(can->CanIndex, 1u);
  EXPECT_EQ(can->DevType, 4u);
}

TEST_F(Registry, EmptyTerminalListChangesNothingAndAFailedOneStillRefreshesChannels) {
  InitCan(true);
  // An empty answer is not taken as "there are no terminals"; the five known ones stay.
  Answer("/api/k7/smart/get", "[]");
  InitCan(false);
  EXPECT_EQ(CanSmartMap.Size(), 5u);

  FailAlways("/api/k7/smart/get");
  Answer("/api/k7/can/get", R"([{"autoID":3,"canAddress":"127.0.0.1","type":17,"channel":0,"canID":0}])");
  InitCan(false);
  EXPECT_TRUE(logs.Contains("更新基础数据 SmartList 出现异常："));
  EXPECT_TRUE(GetCanByAutoId(3));
  // One call at start-up, one for the empty list and one for the failing refresh make three.
  EXPECT_EQ(cloud.Count("GET", "/api/k7/smart/get"), 3);  // no retries on refresh
}

TEST_F(Registry, StartUpTerminalListSucceedingAtTheEleventhCallDoesNotEndTheProcess) {
  // The reply has HTTP status 200 but code 500 in its body, and that counts as a failure. It is
  // given ten times, so the eleventh call gets the normal list.
  cloud.Fail("GET", "/api/k7/smart/get", fakecloud::Reply{200, R"({"code":500,"msg":"x"})"}, 10);
  InitCan(true);
  EXPECT_EQ(CanSmartMap.Size(), 5u);
  EXPECT_EQ(logs.Count("尝试修复访问机制"), 1);
}

TEST_F(Registry, StartUpTerminalListFailingElevenTimesEndsTheProcess) {
  // The trap turns the process exit into an ExitCalled exception, which lets the test go on and
  // count the calls.
  testkit::ExitTrap trap;
  FailAlways("/api/k7/smart/get");
  EXPECT_THROW(InitCan(true), qellog::ExitCalled);
  EXPECT_EQ(cloud.Count("GET", "/api/k7/smart/get"), 11);
  EXPECT_TRUE(logs.Contains("更新基础数据 SmartList 出现异常："));
}

// One thread counts VersionNum up to 3000 while the main thread refreshes the same terminal. A
// refresh that copied the terminal, waited for the cloud and then stored the whole copy could put
// back a smaller number; the live fields therefore have to be merged under the map's own update.
TEST_F(Registry, RefreshAndPresenceUpdatesOfOneTerminalNeverLoseEachOther) {
  InitCan(true);
  constexpr int64_t kUpdates = 3000;
  std::atomic<bool> done{false};
  std::thread presence([&] {
    for (int64_t n = 1; n <= kUpdates; ++n) CanSmartMap.UpdateIfPresent("1", [&](Smart& s) {
      s.State = 1;
      s.Dev.VersionNum = n;
    });
    done = true;
  });
  int refreshes = 0;
  // Ends when the updates are done or after 500 refreshes, whichever comes first, so a slow
  // presence thread cannot keep it running; join then waits for the remaining updates.
  while (!done && refreshes < 500) {
    InitCan(false);
    ++refreshes;
  }
  presence.join();
  auto s = GetSmartByAddress("1");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->State, 1);  // no refresh wrote an older live state back
  EXPECT_EQ(s->Dev.VersionNum, kUpdates);
  EXPECT_EQ(s->RoomID, "R001");
}

TEST_F(Registry, LookupsByRoomChannelAndAddress) {
  InitCan(true);
  EXPECT_EQ(GetSmartByRoomID("R003")->Address, "5");
  // An empty room id is matched like any other value, so callers that mean "no room given" get the
  // unassigned terminal.
  EXPECT_EQ(GetSmartByRoomID("")->Address, "3");  // the terminal without a room
  EXPECT_FALSE(GetSmartByRoomID("nope"));
  EXPECT_TRUE(CanExitsSmart(2));
  EXPECT_FALSE(CanExitsSmart(99));
  EXPECT_EQ(GetCanByAddress("127.0.0.1").size(), 2u);
  EXPECT_EQ(GetCanByDevIndex(0).size(), 2u);
  EXPECT_TRUE(GetCanByDevIndex(5).empty());
  // Five terminals are loaded and one has no room, which leaves four.
  EXPECT_EQ(GetSmartAndRoomIDNotNull().size(), 4u);
}

// --- overview (registry filled by hand) --------------------------------------------------

class Overview : public ::testing::Test {
 protected:
  // Fills the registry without the cloud. The first number of a channel is the id that terminals
  // refer to, the third is its channel index: channel 1 has index 0 and channel 2 has index 1. Id
  // 77 is deliberately absent.
  void SetUp() override {
    CanMap.Store(1, CanInfo{1, "127.0.0.1", 0, 17, 0, true, true});
    CanMap.Store(2, CanInfo{2, "127.0.0.1", 1, 17, 0, true, true});
    ShareMap.StoreList<service::RoomInfo>(kShareRoom, {{"R1", "V01", 1, "", 0, 0, ""}, {"R2", "V02", 2, "", 0, 0, ""}});
    Add("1", "R2", 1, 1, 0);    // online, in sync
    Add("2", "R1", 1, 1, 1);    // online, answers on channel 1 but is wired to 0
    Add("3", "R1", 2, 0, 0);    // offline
    Add("4", "", 77, 1, 0);     // online, channel missing
  }
  // Here can is the id of a channel entry, whereas devCan is the channel index the device reports;
  // the two are not comparable directly. Terminal 1 alone gets a version, so the others fall into
  // the unknown-version group.
  void Add(const std::string& a, const std::string& room, int64_t can, int64_t state, uint32_t devCan) {
    Smart s;
    s.Address = a;
    s.RoomID = room;
    s.CanListID = can;
    s.State = state;
    s.Dev.CanIndex = devCan;
    s.Dev.Version = a == "1" ? "V1" : "";
    CanSmartMap.Store(a, s);
  }
  // Returns a pointer into r, valid as long as r lives, or null when no group has that name.
  static const SmartGroup* Group(const SmartRes& r, const std::string& name) {
    for (const auto& g : r.Content)
      if (g.Group == name) return &g;
    return nullptr;
  }
};

TEST_F(Overview, GroupsByOnlineStateByDefaultAndCountsEveryOnlineTerminal) {
  for (const std::string gtype : {"", "2"}) {
    auto r = GetAllSmartInfo(gtype, "");
    // Terminals 1, 2 and 4 are online; 4 counts even though its channel entry does not exist.
    EXPECT_EQ(r.ConnectedAmount, 3);
    ASSERT_TRUE(Group(r, "在线设备"));
    ASSERT_TRUE(Group(r, "离线设备"));
    EXPECT_EQ(Group(r, "在线设备")->Data.size(), 3u);
    // Sorted by room show id: "" (no room) < "V01" < "V02".
    const auto& d = Group(r, "在线设备")->Data;
    EXPECT_EQ(d[0].Address, "4");
    // The overview's RoomID carries the room's show id, "V01", not the internal "R1" stored in the
    // terminal.
    EXPECT_EQ(d[1].RoomID, "V01");
    EXPECT_EQ(d[2].RoomID, "V02");
  }
}

TEST_F(Overview, SyncVersionAndChannelGroups) {
  auto sync = GetAllSmartInfo("0", "");
  ASSERT_TRUE(Group(sync, "已同步"));
  EXPECT_EQ(Group(sync, "已同步")->Data.size(), 2u);  // 1, and 4 (no channel → no sync need)
  ASSERT_TRUE(Group(sync, "未同步"));
  EXPECT_EQ(Group(sync, "未同步")->Data.size(), 2u);  // 2 (channel differs) and 3 (offline)

  auto ver = GetAllSmartInfo("1", "");
  ASSERT_TRUE(Group(ver, "V1"));
  EXPECT_EQ(Group(ver, "未知版本")->Data.size(), 3u);

  auto can = GetAllSmartInfo("3", "");
  EXPECT_EQ(Group(can, "CAN:0")->Data.size(), 2u);
  EXPECT_EQ(Group(can, "CAN:1")->Data.size(), 1u);
  // Terminal 4 refers to channel 77, which has no entry, so it gets a group of its own and an
  // empty CanNum.
  EXPECT_EQ(Group(can, "未知通道")->Data.size(), 1u);
  EXPECT_EQ(Group(can, "未知通道")->Data[0].CanNum, "");
}

TEST_F(Overview, KeyFiltersByRoomShowIdOrAddress) {
  auto byRoom = GetAllSmartInfo("", "V01");
  // The online count ignores the key and stays 3, although the lines shown are limited to room
  // V01.
  EXPECT_EQ(byRoom.ConnectedAmount, 3);
  size_t lines = 0;
  for (const auto& g : byRoom.Content) lines += g.Data.size();
  EXPECT_EQ(lines, 2u);  // terminals 2 and 3
  auto byAddress = GetAllSmartInfo("", "4");
  // Groups left without a matching line are dropped, so one remains.
  ASSERT_EQ(byAddress.Content.size(), 1u);
  EXPECT_EQ(byAddress.Content[0].Data[0].Address, "4");
}

TEST_F(Overview, ModulesComeSortedByCodeAndOfflineTerminalsHaveNone) {
  auto panel = local::CreateTouchSmartConfig();
  panel.External.IsCenterConsole = panel.External.IsRoomLamp = panel.External.IsRCCall = true;
  panel.SwitchPanel.Enable = true;
  local::PublishSmartConfig(panel);
  // The infrared and Bluetooth modules are configured in maps of their own, apart from the panel
  // settings above.
  IRCCodeConfigMap.Store(1, {true, 5, 1, 0});
  BluetoothModuleConfigMap.Store(1, {1, true, 0, "aa"});
  SmartModuleState st;
  st.CenterConsole = st.RoomLamp = st.RCCall = st.IRC = st.SwitchPanel = st.BlueToothAudio = 1;
  SmartStateMap.Store("1", {st, 6});
  // Terminal 3 has the same module states as terminal 1 but is offline, which is why its list must
  // come out empty.
  SmartStateMap.Store("3", {st, 0});

  auto r = GetAllSmartInfo("", "");
  const auto& online = Group(r, "在线设备")->Data;
  auto one = std::find_if(online.begin(), online.end(), [](const SmartDTO& d) { return d.Address == "1"; });
  ASSERT_NE(one, online.end());
  std::vector<int64_t> codes;
  for (const auto& m : one->Modules) codes.push_back(m.Address);
  EXPECT_EQ(codes, (std::vector<int64_t>{40, 45, 70, 80, 111, 120}));
  // Index 3 is code 80, whose Expand carries the mode index 6 stored beside the module states.
  EXPECT_EQ(one->Modules[3].Expand, 6);
  EXPECT_EQ(one->Modules[3].Name, "中控");
  EXPECT_TRUE(Group(r, "离线设备")->Data[0].Modules.empty());
  // The empty list has to be encoded as [], not as null or a missing key.
  EXPECT_EQ(jsonx::Encode(Group(r, "离线设备")->Data[0])["modules"].dump(), "[]");
}

TEST_F(Overview, ModuleWithStateZeroIsListedForSeventyTwoHoursToTheSecond) {
  // The fake clock keeps the time from moving between storing the instants and reading them, which
  // a limit tested to the second needs.
  testkit::FakeClockScope clk;
  const auto now = clk->Now();
  local::OnlineInfo seen;
  seen.Modules[40] = local::Instant{now - std::chrono::hours(72)};
  // One second past the limit, so module 70 is dropped, while module 40 at exactly 72 hours is
  // still listed.
  seen.Modules[70] = local::Instant{now - std::chrono::hours(72) - std::chrono::seconds(1)};
  local::SmartModuleOnlineMap.Store("1", seen);
  auto mods = getSmartModules({{40, "房态灯", 0, 0}, {70, "呼叫铃", 0, 0}}, 1);
  ASSERT_EQ(mods.size(), 1u);
  EXPECT_EQ(mods[0].Address, 40);
  EXPECT_EQ(mods[0].Status, 0);
}

TEST_F(Overview, ShortListsAndModuleStateReset) {
  auto all = GetAllSmartInfoDTO();
  EXPECT_EQ(all.size(), 4u);
  auto withRoom = GetHaveRoomSmart();
  EXPECT_EQ(withRoom.size(), 3u);
  for (const auto& l : withRoom) EXPECT_FALSE(l.RoomShowID.empty());

  SmartModuleState st;
  st.RoomLamp = 3;
  SmartStateMap.Store("1", {st, 9});
  SmartStateMap.Store("2", {st, 4});
  CleanSmartStates("7");  // no record: nothing happens
  EXPECT_FALSE(SmartStateMap.Contains("7"));
  CleanSmartStates("1");
  EXPECT_EQ(SmartStateMap.Load("1")->ModuleState.RoomLamp, 0);
  EXPECT_EQ(SmartStateMap.Load("2")->ModuleState.RoomLamp, 3);
  // An empty address resets the module states of both records; the mode indexes 9 and 4 are not
  // part of the reset.
  CleanSmartStates("");
  EXPECT_EQ(SmartStateMap.Load("2")->ModuleState.RoomLamp, 0);
  EXPECT_EQ(SmartStateMap.Load("2")->CenterConsoleModeIndex, 4);
  EXPECT_EQ(SmartStateMap.Load("1")->CenterConsoleModeIndex, 9);
}

TEST(SmartJson, DevIndexesAreNotPartOfTheJsonForm) {
  Smart s;
  s.Address = "3";
  s.Dev = SmartDev{"S", 2, 1, "V", 3, "20"};
  // The values 2 and 1, DevIndex and CanIndex, leave no key in the text; they describe the live
  // connection and stay in memory.
  EXPECT_EQ(jsonx::Dump(jsonx::Encode(s.Dev)), R"({"serialNumber":"S","version":"V","versionNum":3,"temperature":"20"})");
}

}  // namespace
}  // namespace vdr::data
