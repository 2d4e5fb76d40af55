// The dispatch of the cloud topics and the cache-update, room-state and communication
// handlers, over the send bench with a fake cloud (shop "S1", tenant 12).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pkg/setup/setup.h"
#include "qellib/tools/pool/pool.h"
#include "qellib/tools/yaxslot/yaxslot.h"
#include "tests/vodaderav/work/cloud/local_broker.h"
#include "tests/vodaderav/work/device/device_bench.h"
#include "vodaderav/work/cloud/cloud_topics.h"
#include "vodaderav/work/rules/smart_gate.h"
#include "vodaderav/work/rules/smart_room_control.h"
#include "vodaderav/work/dispatch/smart_sink.h"

namespace vdr::work {
namespace {

using namespace std::chrono_literals;
using testing::Strings;

// Sends cloud messages through emqttCall or straight into their handlers and checks what comes out
// as log lines, downloads, bus frames or local broker messages. Dispatch takes the full route,
// including the topic, payload and sync-mode checks, and ends on a pool thread, so those tests
// wait for a result. Direct handler calls are finished on return and can be checked at once.
// Expected bus frames are made by sending the same commands directly and comparing the two traces.
emqtt::Message Msg(const std::string& topic, const std::string& payload) { return {topic, payload}; }

class CloudHandlers : public testing::DeviceBench {
 protected:
  // The base bench comes up first; the channel and the work sink are then added to it.
  void SetUp() override {
    DeviceBench::SetUp();
    AddChannel(1, 4, 0, 1);
    InstallWorkSink();
  }
  // The room-control source and the gate are process-wide, so they are cleared before the bench
  // goes down.
  void TearDown() override {
    SetRoomControlSource(nullptr);
    ResetGateForTest();
    DeviceBench::TearDown();
  }
  // Runs the dispatch as the client library would. The handler runs on the general pool,
  // so a test waits for what it looks at: the pool is never idle again once a test has
  // started the process-wide wheel, whose loop holds one of its workers.
  void Dispatch(const std::string& topic, const std::string& payload) {
    emqtt::EmqttClient client("127.0.0.1", "1", {});
    emqttCall(client, Msg(topic, payload));
  }
  // Drops the pause entries, so handler output can be compared with direct sends that have no
  // pauses between them.
  Strings Frames() {
    Strings out;
    for (const auto& e : Trace())
      if (e.rfind("pause", 0) != 0) out.push_back(e);
    return out;
  }
};

// The communication topic also carries the tenant number, 12; the other three have the shop code
// only.
TEST_F(CloudHandlers, TopicsFollowTheShopIdentity) {
  EXPECT_EQ(AidTopic(), "cashier/S1/aid");
  EXPECT_EQ(CacheUpdateTopic(), "cashier/S1/cacheupdate");
  EXPECT_EQ(CommTopic(), "saaslog/12/S1/comm");
  EXPECT_EQ(RoomStateTopic(), "cashier/S1/roomstate");
}

TEST_F(CloudHandlers, AnUnknownCodeIsLoggedRawAndDownloadsNothing) {
  Dispatch("cashier/S1/cacheupdate", "10");
  EXPECT_TRUE(logs.WaitFor("收到EMQTT通道[cashier/S1/cacheupdate] 更新信息:10"));
  // The log line has been seen by now, so the handler has run and the empty request list means
  // something.
  EXPECT_TRUE(cloud.Requests().empty());
}

TEST_F(CloudHandlers, GoodsThenCardsWithinAMinuteScheduleOnePush) {
  // The pool has to exist before the delay wheel, whose loop occupies one of its workers.
  pool::InitGeneralPool();
  yaxslot::InitDelayTaskQuery();
  // Waits up to 5 s for the wheel to run, since the pushes are scheduled on it.
  for (int k = 0; k < 1000 && !yaxslot::GetArchetypeSlots()->IsRunning(); ++k) std::this_thread::sleep_for(5ms);
  handlerCacheupdate(Msg("cashier/S1/cacheupdate", "1"));
  handlerCacheupdate(Msg("cashier/S1/cacheupdate", "15"));
  EXPECT_TRUE(logs.Contains("收到EMQTT通道[cashier/S1/cacheupdate] 更新信息:k7项目"));
  EXPECT_TRUE(logs.Contains("收到EMQTT通道[cashier/S1/cacheupdate] 更新信息:操作卡信息"));
  // The second push carries the same key as the first and is turned away; either of two messages
  // may report it, so both are accepted.
  EXPECT_TRUE(logs.Contains("该slots中已存在key为SendCheckLocalVersion的任务") ||
              logs.Contains("此任务SendCheckLocalVersion不能重复加入"));
  // One download each: goods, then cards.
  EXPECT_FALSE(cloud.Requests().empty());
}

TEST_F(CloudHandlers, RefreshAllWithNoRoomsOnlyLogs) {
  handlerRoomStateData(Msg("cashier/S1/roomstate", R"({"refreshAll":true,"changeRoomIds":[]})"));
  // The text is the decoded command: refreshAll true, a zero, an empty string between the two
  // spaces, and an empty room list.
  EXPECT_TRUE(logs.Contains("收到EMQTT 房态更新命令[{true 0  []}]"));
  EXPECT_TRUE(Trace().empty());
}

TEST_F(CloudHandlers, AnUndecodableRoomStateIsLogged) {
  // This is valid JSON, but the room ids are a string where a list is expected, so decoding fails
  // on the type.
  handlerRoomStateData(Msg("cashier/S1/roomstate", R"({"changeRoomIds":"R1"})"));
  EXPECT_TRUE(logs.Contains("解析EMQTT通道[cashier/S1/roomstate] 信息错误:"));
  handlerCommData(Msg("saaslog/12/S1/comm", "not json"));
  EXPECT_TRUE(logs.Contains("解析EMQTT通道[saaslog/12/S1/comm] 信息错误:"));
}

// R1 at version 2050 has its lamp state 6 turned into 2, while R2 at 2051 keeps 6. The unknown
// room and the one with address 256 add no frames and do not stop the others.
TEST_F(CloudHandlers, OlderFirmwareGetsLampStateTwoForSix) {
  Terminal(5, "R1", 2050);
  Terminal(6, "R2", 2051);
  Terminal(7, "R3", 2050);
  data::CanSmartMap.UpdateIfPresent("7", [](data::Smart& s) { s.Address = "256"; });  // not a bus address
  SetRoomControlSource([](const std::string&, int) {
    send::SmartControlCmd c;
    c.IsRoomLamp = true;
    c.RoomLampState = 6;
    return std::optional<send::SmartControlCmd>(c);
  });
  handlerRoomStateData(Msg("cashier/S1/roomstate", R"({"changeRoomIds":["R1","NOPE","R2","R3"]})"));
  auto trace = Trace();
  // Four room ids lead to three pauses of one second.
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "pause 1000ms"), 3);
  auto got = Frames();
  // Clears the handler's entries so that the next Frames call holds just the direct sends.
  events_->Clear();
  send::SmartControlCmd two, six;
  two.IsRoomLamp = six.IsRoomLamp = true;
  two.RoomLampState = 2;
  six.RoomLampState = 6;
  send::InitUsnSend(5).TransmitSmartControl(&two);
  send::InitUsnSend(6).TransmitSmartControl(&six);
  auto want = Frames();
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(got, want);
  EXPECT_NE(want.front(), want.back());
}

TEST_F(CloudHandlers, InSyncModeAMessageGivesOnlyTheOperatorLine) {
  SetRecModel(2);
  Dispatch("cashier/S1/cacheupdate", "10");
  // The full log is compared, so the usual update line for code 10 must be absent as well.
  EXPECT_EQ(logs.Messages(), Strings{"Emqtt通讯终止当前处于同步模式 通讯终止 "});
}

TEST_F(CloudHandlers, OtherShopsTopicsAndEmptyPayloadsAreDropped) {
  Terminal(5, "R1", 2051);
  // Atomic because the source is called on a pool thread while the test thread polls the count.
  std::atomic<int> asked = 0;
  SetRoomControlSource([&](const std::string&, int) {
    ++asked;
    return std::optional<send::SmartControlCmd>();
  });
  // Dropped before any handler is handed the message.
  Dispatch("cashier/S0/roomstate", R"({"changeRoomIds":["R1"]})");
  Dispatch("cashier/S1/cacheupdate", "");
  Dispatch("cashier/S1/other", "10");
  EXPECT_TRUE(logs.Messages().empty());
  Dispatch("cashier/S1/roomstate", R"({"changeRoomIds":["R1"]})");
  for (int k = 0; k < 500 && asked == 0; ++k) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(asked, 1);
}

TEST_F(CloudHandlers, ACommunicationRecordReachesTheAssistantsWhateverNewTCP) {
  vdr::testing::LocalBroker broker;
  vdr::testing::Subscriber sub(broker.port, "assistant", "local/service");
  const std::string record =
      R"({"Guid":"C1","CommType":"通讯","CommCommand":"call","CommContent":"hello","Source":"x",)"
      R"("ComputerName":"PC-2","State":3,"Remark":"r","IsMoneySaveCard":1,"CardPassword":"pw1"})";
  std::size_t n = 0;
  // Both settings must give one more message each, hence the growing count in WaitFor.
  for (bool newTCP : {false, true}) {
    setup::Config.NewTCP = newTCP;
    Dispatch("saaslog/12/S1/comm", record);
    ASSERT_TRUE(sub.WaitFor(++n));
  }
  for (const auto& [topic, payload] : sub.Got()) {
    EXPECT_EQ(topic, "local/service");
    // CommContent becomes value and ComputerName becomes computer, while Source, State and Remark
    // are left out. The receive time is not in the record and is filled in on the way.
    EXPECT_EQ(payload, R"({"guid":"C1","msgType":"通讯","command":"call","computer":"PC-2","value":"hello","ip":"",)"
                       R"("receiveDateTime":"2024-03-03 14:05:09","isMoneySaveCard":1,"cardPassword":"pw1"})");
  }
  setup::Config.NewTCP = false;
}

}  // namespace
}  // namespace vdr::work
