// The turnstile's decision against the fake cloud, operations read back as sent.
#include "vodaderav/work/wristband/turnstile.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/testsupport.h"
#include "tests/vodaderav/business/test_base.h"
#include "tools/fakecloud/operating.h"
#include "vodaderav/data/rooms.h"
#include "vodaderav/data/worker.h"

namespace vdr::work {
namespace {

using fakecloud::AnswerOperation;
using fakecloud::OperationReplyText;
using fakecloud::RecordedOperations;
using fakecloud::ScriptOperation;
using nlohmann::json;

// Code 30 reads the band's bills, 281 the gate's configuration, 0 opens a bill and 280 records the
// passage. SetUp lets them all succeed with no bill and a 男 gate, while band 12 is 女, so a test
// that wants the entrance open has to change the gate first.
class TurnstileTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(business::testing::StartCloudForShop(cloud));
    AddWristband("0000012345", "H1", "12", "女");
    AddStaff("0000000001", 1);
    AddStaff("0000000002", 2);
    AddStaff("0000000005", 5);
    NoBill();
    Gate("男");
    AnswerOperation(cloud, 0, 200, 200, "NEWBILL");
    AnswerOperation(cloud, 280, 200, 200, "");
  }
  void TearDown() override { cloud.Stop(); }

  static void AddWristband(const std::string& card, const std::string& id, const std::string& show,
                           const std::string& sex) {
    service::HandBrand h;
    h.ID = id;
    h.ShowID = show;
    h.CardID = card;
    h.Type = sex;
    // The key is the card number with its leading zeros, the form the turnstile looks up.
    data::HandBrandMap.Store(card, h);
  }
  static void AddStaff(const std::string& card, int kind) {
    service::Worker w;
    w.ArchivesID = "A" + card;
    w.ID = card;
    w.CardID = card;
    w.CardType = kind;
    data::WorkerMap.Store(card, w);
  }
  static std::string BillsText(bool withBill) {
    return withBill ? json::array({{{"id", "B7"}, {"handbrandId", "H1"}}}).dump() : "[]";
  }
  void NoBill() { AnswerOperation(cloud, 30, 200, 200, BillsText(false)); }
  void HasBill() { AnswerOperation(cloud, 30, 200, 200, BillsText(true)); }
  void Gate(const std::string& sex) {
    // The configuration travels as JSON text inside the operation's reply, hence the dump.
    AnswerOperation(cloud, 281, 200, 200, json{{"gateIndex", "3"}, {"gateName", "A"}, {"sex", sex}}.dump());
  }

  static local::GateApiDTO Swipe(const std::string& card, const std::string& reader) {
    // Reader 0 is the entrance and 1 the exit; serial 3 matches the gateIndex that Gate answers.
    local::GateApiDTO q;
    q.Method = "SearchCardAcs";
    q.Serial = "3";
    q.Card = card;
    q.Reader = reader;
    return q;
  }
  // Keeps the recorded order, so one comparison checks both the sequence and that nothing else was
  // sent.
  std::vector<int> Codes() const {
    std::vector<int> out;
    for (const auto& op : RecordedOperations(cloud)) out.push_back(op.code);
    return out;
  }

  fakecloud::FakeCloud cloud;
  business::testing::BaseScope base;
};

TEST_F(TurnstileTest, EntranceWithoutBillOpensOneAndRecordsThePassage) {
  Gate("女");
  testkit::LogCapture logs;
  auto answer = SwipeCard(Swipe("12345", "0"));
  EXPECT_EQ(jsonx::Dump(jsonx::Encode(answer)), R"({"AcsRes":"1","ActIndex":"0","Time":"1"})");
  // Bills and gate are read before anything is written, and the bill is opened before the passage,
  // which needs its id NEWBILL.
  EXPECT_EQ(Codes(), (std::vector<int>{30, 281, 0, 280}));
  auto ops = RecordedOperations(cloud);
  EXPECT_EQ(json::parse(ops[0].value)["keyID"], "H1");  // "12345" was looked up as "0000012345"
  EXPECT_EQ(json::parse(ops[0].value)["keyType"], "HandBrandId");
  EXPECT_EQ(json::parse(ops[2].value)["handbrandId"], "H1");
  EXPECT_EQ(json::parse(ops[3].value)["receiveId"], "NEWBILL");
  EXPECT_EQ(json::parse(ops[3].value)["gateIndex"], "3");
  for (const auto& op : ops) EXPECT_EQ(op.operatorId, "");
  for (const char* line : {"[闸机刷卡-手牌号:12]", "[闸机刷卡-类型: 入口]", "[闸机刷卡: 开门]"})
    EXPECT_TRUE(logs.Contains(line)) << line;
}

TEST_F(TurnstileTest, EntranceWithABillRecordsThePassageOnIt) {
  HasBill();
  // An empty sex on the gate restricts nobody, so the 女 band passes.
  Gate("");
  EXPECT_EQ(SwipeCard(Swipe("0000012345", "0")).AcsRes, "1");
  EXPECT_EQ(Codes(), (std::vector<int>{30, 281, 280}));
  EXPECT_EQ(json::parse(RecordedOperations(cloud, 280)[0].value)["receiveId"], "B7");
}

TEST_F(TurnstileTest, SexRuleRefusesBeforeAnyBillIsOpened) {
  EXPECT_EQ(SwipeCard(Swipe("12345", "0")).AcsRes, "3");  // "女" at a "男" gate
  // The refusal comes after both reads; neither 0 nor 280 is sent, so no bill is left behind.
  EXPECT_EQ(Codes(), (std::vector<int>{30, 281}));
  Gate("不限");
  EXPECT_EQ(SwipeCard(Swipe("12345", "0")).AcsRes, "1");
}

TEST_F(TurnstileTest, ExitOpensOnlyWithoutBill) {
  testkit::LogCapture logs;
  EXPECT_EQ(SwipeCard(Swipe("12345", "1")).AcsRes, "1");
  EXPECT_TRUE(logs.Contains("[闸机刷卡: 出口开门]"));
  HasBill();
  EXPECT_EQ(SwipeCard(Swipe("12345", "1")).AcsRes, "3");
  // Each exit swipe sends only the bill read: no gate configuration and no passage record.
  EXPECT_EQ(Codes(), (std::vector<int>{30, 30}));
}

TEST_F(TurnstileTest, OtherReadersRefuse) {
  for (const char* reader : {"2", "3", ""}) EXPECT_EQ(SwipeCard(Swipe("12345", reader)).AcsRes, "3") << reader;
  EXPECT_TRUE(RecordedOperations(cloud, 0).empty());
}

TEST_F(TurnstileTest, CloudFailuresRefuse) {
  // The last argument limits the failure to one request, so the later swipes reach the cloud
  // again.
  cloud.Fail("POST", "/api/k7/operating", fakecloud::Reply{500, "down"}, 1);
  EXPECT_EQ(SwipeCard(Swipe("12345", "1")).AcsRes, "3");  // bills unreadable: no exit either
  AnswerOperation(cloud, 30, 500, 200, "坏");
  EXPECT_EQ(SwipeCard(Swipe("12345", "0")).AcsRes, "3");
  NoBill();
  // This reply succeeds, but its text is not JSON, so no configuration can be taken from it.
  AnswerOperation(cloud, 281, 200, 200, "not a record");
  testkit::LogCapture logs;
  EXPECT_EQ(SwipeCard(Swipe("12345", "0")).AcsRes, "3");
  EXPECT_TRUE(logs.Contains("[闸机刷卡触发: 获取当前闸机配置信息失败]"));
  // The gate has to fit the band here, otherwise the sex rule would refuse before code 0 and its
  // failure would go untested.
  Gate("女");
  AnswerOperation(cloud, 0, 500, 200, "开单失败");
  EXPECT_EQ(SwipeCard(Swipe("12345", "0")).AcsRes, "3");
  EXPECT_TRUE(RecordedOperations(cloud, 280).empty());
}

TEST_F(TurnstileTest, PassageFailingAfterTheBillWasOpenedRefusesAndTheExitThenRefusesToo) {
  Gate("女");
  // The first bill read finds nothing and the second finds B7, as the cloud would answer once a
  // bill has been opened.
  ScriptOperation(cloud, 30, {fakecloud::Reply{200, OperationReplyText(200, 200, BillsText(false))},
                              fakecloud::Reply{200, OperationReplyText(200, 200, BillsText(true))}});
  AnswerOperation(cloud, 280, 500, 200, "闸机项目失败");
  EXPECT_EQ(SwipeCard(Swipe("12345", "0")).AcsRes, "3");
  // Nothing follows the failed 280, so the opened bill stays, and that is what keeps the exit shut
  // on the next swipe.
  EXPECT_EQ(Codes(), (std::vector<int>{30, 281, 0, 280}));
  EXPECT_EQ(SwipeCard(Swipe("12345", "1")).AcsRes, "3");
}

// Kind 1 is tried at the entrance and kind 5 at the exit; kind 2 and an unknown card are refused.
// The decision needs no cloud operation.
TEST_F(TurnstileTest, StaffCardsByKind) {
  testkit::LogCapture logs;
  EXPECT_EQ(SwipeCard(Swipe("1", "0")).AcsRes, "1");
  EXPECT_EQ(SwipeCard(Swipe("5", "1")).AcsRes, "1");
  EXPECT_EQ(SwipeCard(Swipe("2", "0")).AcsRes, "3");
  EXPECT_EQ(SwipeCard(Swipe("999", "0")).AcsRes, "3");  // unknown card
  EXPECT_EQ(logs.Count("[闸机刷卡-卡类型: 领班卡/小项卡]"), 2);
  EXPECT_TRUE(RecordedOperations(cloud).empty());
}

TEST_F(TurnstileTest, LongCardIsLookedUpUnchanged) {
  // Twelve digits are more than the ten that 12345 is filled up to, so no zeros are added or
  // removed.
  AddWristband("000001234567", "H2", "34", "男");
  EXPECT_EQ(SwipeCard(Swipe("000001234567", "1")).AcsRes, "1");
  EXPECT_EQ(json::parse(RecordedOperations(cloud, 30)[0].value)["keyID"], "H2");
}

}  // namespace
}  // namespace vdr::work
