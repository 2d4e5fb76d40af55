// The entry points and WorkContext over the send bench: what each event sends and what it
// does to the terminal's context.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/vodaderav/work/work_testkit.h"
#include "vodaderav/events/peer_episodes.h"
#include "vodaderav/events/peer_episode_log.h"
#include "vodaderav/work/device/smart_base_data.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/dispatch/smart_receive.h"

namespace vdr::work {
namespace {

using ::testing::ElementsAre;
using testing::DispatchBench;

// Each test registers a terminal with its kind, may seed a context at a given WorkKeyValue, fires
// one of the entry points and then reads two results: the frames in Sent() and what getOperate()
// still holds. Sent() keeps growing within a test, so a test that fires twice indexes past the
// earlier frames or clears events_ in between.
class Dispatch : public DispatchBench {};

// Key 127 only moves the context to key value 255. The bill B1 and the stored "destine" value that
// came with Seed must survive it, since later steps still read them.
TEST_F(Dispatch, CancelKeyKeepsContextAndBusinessValues) {
  Terminal(1, kKindRoom);
  Seed(1, 33);
  testkit::LogCapture logs;
  ReceiveReminderBoxValue(1, 127);
  EXPECT_THAT(Sent(), ElementsAre("31 03 00 00 00 00 00 00"));
  auto op = getOperate(1);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->WorkKeyValue, 255);
  ASSERT_TRUE(op->Receive);
  EXPECT_EQ(op->Receive->ReceiveID, "B1");
  EXPECT_EQ(op->TakeOutBusinessAs<std::string>("destine"), "D1");
  EXPECT_TRUE(logs.Contains("设备地址 1 操作流程【业务数据-已清空】"));
}

// Key 126 removes the context, so the next key finds none and is answered with the expired box
// instead of reaching a rule. The first key leaves two frames, the second adds two more, which are
// sent[2] and sent[3].
TEST_F(Dispatch, EndKeyRemovesContextThenKeyGetsExpiredBox) {
  Terminal(1, kKindRoom);
  Seed(1, 33);
  testkit::LogCapture logs;
  ReceiveReminderBoxValue(1, 126);
  EXPECT_FALSE(getOperate(1));
  EXPECT_TRUE(logs.Contains("设备地址 1 操作流程【已结束】"));
  EXPECT_THAT(Sent(), ElementsAre("38 03 00 00 00 00 00 00", "31 03 00 00 00 00 00 00"));

  ReceiveReminderBoxValue(1, 5);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[2], "38 03 00 00 00 00 00 00");
  // 23 characters are eight bytes of two digits with seven spaces between them, so only the start
  // of the box is fixed here and not its whole text.
  EXPECT_EQ(sent[3].substr(0, 23), "31 2C 02 0A B2 D9 D7 F7");
  EXPECT_TRUE(logs.Contains("设备地址 1  流程异常：操作信息已过期!"));
}

// Address 200 is never passed to Terminal(), so the card stops at the address lookup: one log line
// and no frame back.
TEST_F(Dispatch, UnregisteredAddressLogsAndSendsNothing) {
  testkit::LogCapture logs;
  ReceiveCardID(200, "0000000001");
  EXPECT_TRUE(logs.Contains("地址: 200  未在系统中注册"));
  EXPECT_TRUE(Sent().empty());
}

// A hundred unregistered addresses sending 180 messages a second in all for most of a
// simulated minute: each of the first 64 is written once and again with its count once it
// has been quiet a minute; the others share one episode; the log stays under 100 KB.
TEST_F(Dispatch, UnregisteredAddressesFloodingForAMinuteWriteTheirFirstLineAndTheirCount) {
  using namespace std::chrono_literals;
  testkit::TempWorkDir dir;
  testkit::LogCapture logs;
  testkit::LogFilesScope files;
  // The peer log is reached through a global accessor and remembers addresses, so what an earlier
  // test left there would take up places among the 64 and upset the counts below.
  events::PeerLog().ResetForTest();
  clock_->HoldSteady();
  // 100 addresses times 108 rounds make 10800 messages, and 5 ms after each gives 54 s. An address
  // comes round again after 100 x 5 ms = 0.5 s, so none falls quiet during the loop. The addresses
  // run from 101 to 200 and fit a uint8_t.
  constexpr int kAddresses = 100, kEach = 108, kFirst = 101;
  for (int k = 0; k < kEach; ++k)
    for (int a = kFirst; a < kFirst + kAddresses; ++a) {
      ReceiveCardID(static_cast<uint8_t>(a), "0000000001");
      clock_->Advance(5ms);  // 54 s in all
    }
  // Only the message count is in a capture group, not the address, so SumTold adds up counts
  // alone.
  const std::vector<std::string> told = {R"(地址: \d+  未在系统中注册 共收到(\d+)条消息)", R"(其余未注册地址共收到(\d+)条消息)"};
  EXPECT_EQ(testkit::SumTold(logs, told), 0u);  // no address has been quiet for a minute yet
  // One second past the quiet period, so that every episode is over and its count is due.
  clock_->Advance(events::kRepeatQuiet + 1s);
  // The counts told must add up to all 10800 messages: however the log shortens the flood, no
  // message may drop out of the totals.
  ASSERT_TRUE(testkit::WaitTold(logs, told, uint64_t{kAddresses} * kEach)) << testkit::SumTold(logs, told);
  const uint64_t bytes = files.Bytes();
  RecordProperty("log_bytes", std::to_string(bytes));
  EXPECT_LT(bytes, 100u * 1000u);
  const auto messages = logs.Messages();
  const auto exactly = [&](const std::string& text) { return std::count(messages.begin(), messages.end(), text); };
  EXPECT_EQ(exactly("地址: 101  未在系统中注册"), 1);
  EXPECT_EQ(exactly("地址: 101  未在系统中注册 共收到108条消息"), 1);
  // Two lines for each of the 64 addresses, the first one and the one with the count, so 128. The
  // two leading spaces keep the lines about the remaining addresses out of this count.
  EXPECT_EQ(logs.Count("  未在系统中注册"), static_cast<int>(2 * events::kRepeatPeers));
  EXPECT_EQ(exactly("未注册的地址超过64个 其余地址的消息不再逐个记录"), 1);
  // 100 - 64 = 36 addresses share this line, with 36 x 108 = 3888 messages.
  EXPECT_EQ(exactly("其余未注册地址共收到" + std::to_string((kAddresses - events::kRepeatPeers) * kEach) + "条消息"), 1);
  EXPECT_TRUE(Sent().empty());
}


// Key 254 takes the context from 33 to 5 and keeps it, where 127 would set 255 and 126 would
// remove it. The acknowledging frame is the same one that 127 gets.
TEST_F(Dispatch, MainScreenKeySetsFiveAndAcknowledges) {
  Terminal(1, kKindRoom);
  Seed(1, 33);
  ReceiveReminderBoxValue(1, 254);
  EXPECT_THAT(Sent(), ElementsAre("31 03 00 00 00 00 00 00"));
  ASSERT_TRUE(getOperate(1));
  EXPECT_EQ(getOperate(1)->WorkKeyValue, 5);
}

// Screens 10 and 11: the room control first; the context stays at 28 and 5, else it ends.
TEST_F(Dispatch, RoomStateScreensAskTheRoomControl) {
  struct Case {
    int code, key;
    bool kept;
  } cases[] = {{11, 28, true}, {11, 5, true}, {11, 46, false}, {10, 46, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + "/" + std::to_string(c.key));
    // Frames of the previous case would otherwise stand at sent[0], where the control frame of
    // this case is expected.
    events_->Clear();
    Terminal(1, kKindRoom, "R1");
    Seed(1, c.key);
    std::vector<std::string> asked;
    // The fake source notes room and operation, and returns a lamp command so that there is a
    // control frame to send.
    SetRoomControlSource([&](const std::string& room, int op) -> std::optional<send::SmartControlCmd> {
      asked.push_back(room + "/" + std::to_string(op));
      send::SmartControlCmd cmd;
      cmd.IsRoomLamp = true;
      cmd.RoomLampState = 2;
      return cmd;
    });
    ReceiveSurfaceCode(1, c.code);
    EXPECT_THAT(asked, ElementsAre("R1/0"));
    auto sent = Sent();
    ASSERT_FALSE(sent.empty());
    // rfind with position 0 tests for a prefix. A first frame that starts with 38 03 00 would mean
    // that the closing frame overtook the room control.
    EXPECT_NE(sent[0].rfind("38 03 00", 0), 0u) << "the control comes first: " << sent[0];
    EXPECT_EQ(getOperate(1).has_value(), c.kept);
    if (!c.kept) {
      EXPECT_EQ(sent.back(), "38 03 00 00 00 00 00 00");
    } else {
      EXPECT_EQ(getOperate(1)->WorkKeyValue, c.key);
    }
  }
}

// Two different reasons for silence: terminal 1 has no room, so the source is not even asked,
// while terminal 2 asks it once and gets nullopt, which means there is nothing to send.
TEST_F(Dispatch, RoomStateScreenWithoutRoomOrControlSendsNothing) {
  Terminal(1, kKindRoom);  // no room: no control asked
  int asked = 0;
  SetRoomControlSource([&](const std::string&, int) -> std::optional<send::SmartControlCmd> {
    ++asked;
    return std::nullopt;
  });
  ReceiveSurfaceCode(1, 11);
  EXPECT_EQ(asked, 0);
  Terminal(2, kKindRoom, "R2");  // a room whose control is unchanged
  ReceiveSurfaceCode(2, 10);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(Sent().empty());
}

// Terminal 1 has a rule for screen 8 but no context, and terminal 4 has a context but a kind that
// lists no screens. Both end without a frame, and the screen must not create a context at terminal
// 1.
TEST_F(Dispatch, OtherScreenWithoutContextDoesNothing) {
  Terminal(1, kKindRoom, "R1");
  Terminal(4, kKindWashroom, "W1");
  ReceiveSurfaceCode(1, 8);
  Seed(4, 5);
  ReceiveSurfaceCode(4, 8);
  EXPECT_TRUE(Sent().empty());
  EXPECT_FALSE(getOperate(1));
}

// Every kind reaches the rule of its kind; the others have none.
TEST_F(Dispatch, KindsChooseTheirRule) {
  auto rule = [](int64_t kind) -> std::string {
    data::Smart s;
    s.Type = kind;
    auto r = NewSmartRule(s, 1);
    if (!r) return "none";
    if (dynamic_cast<LogeRule*>(r.get())) return "Loge";
    if (dynamic_cast<RespondRule*>(r.get())) return "Respond";
    if (dynamic_cast<RemindCleanRule*>(r.get())) return "RemindClean";
    if (dynamic_cast<ShoesbarRule*>(r.get())) return "Shoesbar";
    if (dynamic_cast<HandBrandActivateRule*>(r.get())) return "HandBrandActivate";
    if (dynamic_cast<HandBrandDeActivateRule*>(r.get())) return "HandBrandDeActivate";
    if (dynamic_cast<RestaurantRule*>(r.get())) return "Restaurant";
    // A rule class missing from the casts gives "?", which matches no row of the table, so it
    // fails instead of passing as "none".
    return "?";
  };
  const std::pair<int64_t, std::string> table[] = {
      {4, "Loge"},       {7, "Loge"},      {10, "Loge"},        {12, "Loge"},
      {13, "Loge"},      {5, "Respond"},   {6, "Respond"},      {8, "RemindClean"},
      {9, "Shoesbar"},   {16, "HandBrandActivate"},             {17, "HandBrandDeActivate"},
      {18, "Restaurant"}, {0, "none"},     {1, "none"},         {11, "none"},
      {14, "none"},      {15, "none"},     {19, "none"},        {255, "none"}};
  for (const auto& [kind, name] : table) EXPECT_EQ(rule(kind), name) << "kind " << kind;

  data::Smart s;
  s.Type = 18;
  s.Address = "7";
  auto r = NewRestaurant(s, 7);
  // The numeric Address comes from the second argument, while Smart keeps the terminal's record
  // with its address as text.
  EXPECT_EQ(r->Address, 7);
  EXPECT_EQ(r->Smart.Address, "7");
  EXPECT_FALSE(r->SynBatchMessage);
}

// Card, screen and command each look for the rule and log the bad kind, which makes three lines. A
// key without a context is answered with the expired box before the kind matters, so the fourth
// line appears only after Seed.
TEST_F(Dispatch, KindWithoutRuleLogsAndSendsNothingButAKeyStillGetsTheExpiredBox) {
  Terminal(6, 11);
  testkit::LogCapture logs;
  ReceiveCardID(6, "0000000001");
  ReceiveSurfaceCode(6, 11);
  InboundCommand cmd;
  cmd.Command = 151;
  cmd.Address = 6;
  ReceiveCmd(cmd);
  EXPECT_EQ(logs.Count("设备类型: 11 设置错误"), 3);
  EXPECT_TRUE(Sent().empty());
  ReceiveReminderBoxValue(6, 5);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].substr(0, 11), "31 2C 02 0A");
  Seed(6, 33);
  ReceiveReminderBoxValue(6, 5);  // with a context the kind decides: nothing
  EXPECT_EQ(logs.Count("设备类型: 11 设置错误"), 4);
}

// Events whose steps answer nothing (stand-ins, codes without an entry) send nothing.
TEST_F(Dispatch, EventsWithoutAnAnswerSendNothing) {
  for (int64_t kind : {4, 5, 8, 9, 16, 17, 18}) {
    Terminal(1, kind, "R1");
    // The context is renewed for each kind, because key 46 without one would be answered with the
    // expired box and the final check would fail.
    Seed(1, 33);
    ReceiveReminderBoxValue(1, 46);
    ReceiveSurfaceCode(1, 219);
    InboundCommand cmd;
    cmd.Command = 105;  // printed only
    cmd.Address = 1;
    ReceiveCmd(cmd);
  }
  EXPECT_TRUE(Sent().empty());
}

// A rule that records what reaches it and answers a box.
class Recording : public SmartSuper {
 public:
  // The log is borrowed: the rule dies with its WorkContext, so the vector has to belong to the
  // test and outlive it.
  explicit Recording(std::vector<std::string>* log) : log_(log) {}
  Reply ReadCard(uint8_t a, const std::string& card) override { return Note("card " + std::to_string(a) + " " + card); }
  Reply ReceiveCommand(const InboundCommand& c) override { return Note("cmd " + std::to_string(c.Command)); }
  Reply ReceiveReminderBox(uint8_t a, int key, SmartOperate& op) override {
    // The key value is noted as the rule sees it, which shows whether an earlier generic step has
    // changed the context.
    return Note("key " + std::to_string(a) + " " + std::to_string(key) + " at " + std::to_string(op.WorkKeyValue));
  }
  Reply ReceiveSurfaceCode(int code, SmartOperate& op) override {
    return Note("screen " + std::to_string(code) + " at " + std::to_string(op.WorkKeyValue));
  }

 private:
  Reply Note(std::string what) {
    log_->push_back(std::move(what));
    // Every call answers with the same box, so the test can count in the sent frames how many rule
    // answers were passed on.
    return DisplayFailureBox(1, {"R"});
  }
  std::vector<std::string>* log_;
};

TEST_F(Dispatch, WorkContextHandsOnWhatNoGenericStepTakes) {
  Terminal(1, kKindHandBrandIssue);
  std::vector<std::string> reached;
  // A new WorkContext and rule for each event; only the list of notes is shared between them.
  auto ctx = [&] { return WorkContext(std::make_unique<Recording>(&reached)); };
  data::Smart desk = *data::GetSmartByAddress(uint8_t{1});

  ctx().ReadCard(1, "00AB");
  InboundCommand request;
  request.Command = kCmdRequestData;
  request.Address = 1;
  ctx().ReceiveCommand(request);  // the data request, not the rule
  EXPECT_FALSE(IsTerminationSmart(1));
  InboundCommand tea;
  tea.Command = 16;
  tea.Address = 1;
  ctx().ReceiveCommand(tea);
  auto op = Seed(1, 33);
  // 254 has to be the last of the four, because it leaves op at 5, and that is the "at 5" expected
  // for key 46 and screen 8. None of these four keys may reach the rule.
  for (int key : {127, 255, 126, 254}) ctx().ReceiveReminderBox(1, key, op);
  ctx().ReceiveReminderBox(1, 46, op);
  ctx().ReceiveSurfaceCode(desk, 10, op);
  // Without a context screen 8 stops before the rule, so only the next call is noted.
  ctx().ReceiveSurfaceCode(desk, 8, std::nullopt);
  ctx().ReceiveSurfaceCode(desk, 8, op);
  EXPECT_THAT(reached, ElementsAre("card 1 00AB", "cmd 16", "key 1 46 at 5", "screen 8 at 5"));
  // Each rule answer went out: four boxes, and the acknowledgements between them.
  int boxes = 0;
  for (const auto& m : Sent()) boxes += m.rfind("31 15 02 0A 52", 0) == 0;
  EXPECT_EQ(boxes, 4);
}

// A request for terminal 3 works under that terminal's hold, one for address 0 under the global
// mode. In both cases it may give back only what it took itself: a hold or an upgrade mode that
// was there before must still be there afterwards.
TEST_F(Dispatch, DataRequestHoldsTheTerminalOrTheModeWhileServing) {
  InboundCommand request;
  request.Command = kCmdRequestData;
  request.Address = 3;
  request.Value = std::make_shared<events::CommandList>(events::CommandList{events::SelectCommand{1}});
  SetTerminationSmart(3);  // another holder of 3
  RequestSmartData(request);
  EXPECT_TRUE(IsTerminationSmart(3)) << "the request released only its own hold";
  RemoveTerminationSmart(3);
  request.Address = 0;
  RequestSmartData(request);
  EXPECT_EQ(recModel().load(), kRecModelNormal);
  SetRecModel(kRecModelUpgrade);
  RequestSmartData(request);
  EXPECT_EQ(recModel().load(), kRecModelUpgrade) << "an upgrade's mode is not given back by the request";
}

}  // namespace
}  // namespace vdr::work
