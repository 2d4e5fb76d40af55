// Door cards over the fake cloud: each kind of card and room state, the door mode and
// beeps that follow the reply's screen part, the boxes and the log lines.
#include "vodaderav/work/device/smart_door_card.h"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "tests/vodaderav/work/device/device_bench.h"
#include "tools/fakecloud/operating.h"
#include "vodaderav/data/rooms.h"
#include "vodaderav/data/worker.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/rules/smart_gate.h"

namespace vdr::work {
namespace {

using nlohmann::json;
using testing::Strings;

// Start and end times tell the state of a clock: no start means not begun, a start without an end
// means running, both mean ended. A named clock has 1 in isNamed.
json ClockRow(const std::string& room, const std::string& start, int named, const std::string& end = "") {
  return {{"id", "K" + room}, {"roomId", room}, {"amount", 1},   {"goodsStartTimes", 60},
          {"startDatetime", start}, {"endDatetime", end}, {"isNamed", named}, {"isSmallGoods", 0}};
}

// A bill line with an end time counts as finished, one with an empty end as still running.
json Line(const std::string& end) {
  return {{"id", "L"}, {"goodsType1ID", "T1"}, {"amount", 1}, {"startTimes", 60}, {"endDatetime", end},
          {"consumeWorkers", json::array({{{"id", "CW"}}})}};
}

// Terminal 5 sits at the door of R1. A case sets what the fake cloud answers about room state,
// clocks and bills, presents a card through ReceiveDoorCard and reads the door frames and the log.
// The cloud handlers read the fixture's fields on each request, so a script only has to change a
// field.
class DoorCard : public testing::DeviceBench {
 protected:
  void SetUp() override {
    DeviceBench::SetUp();
    // The gate keeps state beyond a single test, so it is reset before any card is presented.
    ResetGateForTest();
    AddChannel(1, 4, 0, 1);
    Terminal(5, "R1");
    Room("R1", "101", 1, "使用中");
    // The card type decides the rule applied: 1 floor manager, 2 technician, 3 cleaner, 4 tea
    // worker, 5 small items, 6 call cancel. The digit in the card number equals its type.
    Staff("C1", 1, "000001");
    Staff("C2", 2, "000002");
    Staff("C3", 3, "000003");
    Staff("C4", 4, "000004");
    Staff("C5", 5, "000005");
    Staff("C6", 6, "000006");
    // The wristband is presented as H9, but the log lines name it by its shown number, 88.
    data::HandBrandMap.Store("H9", service::HandBrand{"HB9", "1", "H9", "88", "", ""});
    // Room states with their extra state; an unknown room answers a refusal.
    cloud.Handle("GET", "/api/k7/room/state/info/v2", [this](const fakecloud::RecordedRequest&) {
      // The refusal sits in the envelope while HTTP still answers 200, so the code under test has
      // to look at the inner status.
      if (stateFails) return fakecloud::Reply{200, fakecloud::EnvelopeText(500, "null", "房态坏")};
      return fakecloud::Reply{200, fakecloud::EnvelopeText(200, json{{"state", state}, {"statePlus", statePlus}}.dump())};
    });
    cloud.HandleOperation(30, [this](const fakecloud::RecordedRequest&, const std::string& value) {
      const auto v = json::parse(value);
      // Operation 30 serves both bill lookups, by wristband and by room; keyType tells them apart.
      // A null answer stands for a failed lookup, whereas an empty array is a valid answer with no
      // bills.
      const bool byBand = v.value("keyType", "") == "HandBrandId";
      const json& answer = byBand ? bandBills : roomBills;
      if (answer.is_null()) return fakecloud::Reply{200, fakecloud::OperationReplyText(500, 200, "单据坏")};
      return fakecloud::Reply{200, fakecloud::OperationReplyText(200, 200, answer.dump())};
    });
  }

  void Staff(const std::string& card, int64_t type, const std::string& job) {
    service::Worker w;
    w.ArchivesID = "A" + job;
    w.ID = job;
    w.CardID = card;
    w.CardType = type;
    data::WorkerMap.Store(card, w);
  }

 public:
  // Public because the table's scripts reach these members through a DoorCard reference. A TEST_F
  // body belongs to a derived class, and C++ does not let that use protected members through a
  // reference to the base.
  void Clocks(const json& list) { fakecloud::AnswerOperation(cloud, 31, 200, 200, list.dump()); }
  void FailClocks() { fakecloud::AnswerOperation(cloud, 31, 500, 200, "钟坏"); }

 protected:
  // The door part of what went out: "mode N" / "beeps N" in order, a box as "box".
  Strings Door() {
    Strings out;
    for (const auto& e : Trace()) {
      // The prefix is 11 characters long, so the mode byte starts at offset 11 and is read as hex.
      // The beep count follows a prefix of 14 in the same way.
      if (e.rfind("5 94 04 04 ", 0) == 0) out.push_back("mode " + std::to_string(std::stoi(e.substr(11, 2), nullptr, 16)));
      else if (e.rfind("5 94 04 01 0A ", 0) == 0) out.push_back("beeps " + std::to_string(std::stoi(e.substr(14, 2), nullptr, 16)));
      else if (e.rfind("5 31 ", 0) == 0) out.push_back("box");
    }
    // The merge applies to any equal neighbours, so a mode or beep sent twice in a row would also
    // appear once.
    out.erase(std::unique(out.begin(), out.end()), out.end());  // one "box" per multi-frame box
    return out;
  }

 public:
  std::string state = "使用中";
  std::string statePlus;
  bool stateFails = false;
  json bandBills = json::array({{{"id", "B1"}, {"roomId", "R1"}}});
  json roomBills = json::array({{{"id", "B1"}, {"consumes", json::array({Line("2024-03-03 13:00:00")})}}});
};

TEST_F(DoorCard, SmallItemCardOpensShortThenCloseAfterTheFramePause) {
  ReceiveDoorCard(5, "C5");
  // The only case that checks the door frames with their pauses: 100 ms before the first step and
  // 300 ms between mode and beep. The table below uses Door, which leaves pauses out.
  EXPECT_EQ(Trace(), (Strings{"pause 100ms", "5 94 04 04 05 00 00 00 00", "pause 300ms", "5 94 04 01 0A 01 00 00 00"}));
  EXPECT_TRUE(logs.Contains("门锁刷卡: 房间[101]  领班卡/小项卡：000005 [短开后关]"));
}

struct Case {
  const char* name;
  std::string card;
  // Runs after the defaults are restored and changes only what its row needs. An empty one leaves
  // room R1 in use, a finished bill and no clocks.
  std::function<void(DoorCard&)> script;
  Strings door;
  std::string line;  // "" : no decision line
};

TEST_F(DoorCard, DecisionTable) {
  // The log lines give the modes: 1 opens briefly, 2 stays open, 3 toggles, 5 opens briefly and
  // then closes. One beep goes with an accepted card, two with a failed lookup, three with a card
  // that does not fit, five with a named clock in another room. A cleaner in a room in use gets
  // three beeps and still a brief opening.
  const std::vector<Case> cases = {
      {"floor manager", "C1", {}, {"mode 5", "beeps 1"}, "门锁刷卡: 房间[101]  领班卡/小项卡：000001 [短开后关]"},
      {"tea worker", "C4", {}, {"mode 1", "beeps 1"}, "门锁刷卡: 房间[101]  茶水卡：000004 [短开]"},
      {"call-cancel card", "C6", {}, {"box", "beeps 3"}, ""},
      {"cleaner, room in use", "C3", {}, {"mode 1", "beeps 3"}, "门锁刷卡: 房间[101] 清扫卡：000003 非打扫状态"},
      {"cleaner, to clean", "C3", [](DoorCard& t) { t.state = "待清扫"; }, {"mode 2", "beeps 1"},
       "门锁刷卡: 房间[101] 清扫卡：000003 [常开]"},
      {"cleaner, checked out", "C3", [](DoorCard& t) { t.state = "已结账"; }, {"mode 2", "beeps 1"},
       "门锁刷卡: 房间[101] 清扫卡：000003 [常开]"},
      {"cleaner, state unreadable", "C3", [](DoorCard& t) { t.stateFails = true; }, {"box", "beeps 2"},
       "门锁刷卡: 房间[101] 清扫卡：000003 查询房态信息发生异常"},
      {"technician, clocks unreadable", "C2",
       [](DoorCard& t) { t.FailClocks(); }, {"box", "beeps 2"},
       "门锁刷卡: 房间[101] 技师卡：000002 查询上钟信息发生异常"},
      {"technician, no clocks", "C2", [](DoorCard& t) { t.Clocks(json::array()); }, {"beeps 3"},
       "门锁刷卡: 房间[101] 技师卡：000002 钟房没有安排"},
      {"technician, started here", "C2",
       [](DoorCard& t) { t.Clocks(json::array({ClockRow("R1", "2024-03-03 13:00:00", 0)})); }, {"mode 2", "beeps 1"},
       "门锁刷卡: 房间[101] 技师卡：000002 已经起钟 [常开]"},
      {"technician, named, not started here", "C2", [](DoorCard& t) { t.Clocks(json::array({ClockRow("R1", "", 1)})); },
       {"mode 2", "beeps 1"}, "门锁刷卡: 房间[101] 技师卡：000002 未起钟 [常开]"},
      {"technician, unnamed here, named elsewhere", "C2",
       [](DoorCard& t) { t.Clocks(json::array({ClockRow("R1", "", 0), ClockRow("R2", "", 1)})); }, {"beeps 5"},
       "门锁刷卡: 房间[101] 技师卡：000002 其他房间有点钟 [5声警告]"},
      {"technician, unnamed here only", "C2", [](DoorCard& t) { t.Clocks(json::array({ClockRow("R1", "", 0)})); },
       {"mode 2", "beeps 1"}, "门锁刷卡: 房间[101] 技师卡：000002 未起钟 [常开]"},
      {"technician, ended here", "C2",
       [](DoorCard& t) {
         // The clock in R1 has ended and another waits in R2. The ended one still links the
         // technician to this room, so the door stays open and the R2 row does not turn the answer
         // into a refusal.
         t.Clocks(json::array({ClockRow("R1", "2024-03-03 12:00:00", 0, "2024-03-03 13:00:00"), ClockRow("R2", "", 0)}));
       },
       {"mode 2", "beeps 1"}, "门锁刷卡: 房间[101] 技师卡：000002 已下钟 [常开]"},
      {"technician, only elsewhere", "C2", [](DoorCard& t) { t.Clocks(json::array({ClockRow("R2", "", 0)})); },
       {"beeps 3"}, "门锁刷卡: 房间[101] 技师卡：000002 当前房间没有任务"},
      {"wristband, all ended", "H9", {}, {"mode 3", "beeps 1"},
       "门锁刷卡: 房间[101] 客户手牌：88  项目全部完成 [取反]]"},
      {"wristband, all ended, overnight", "H9", [](DoorCard& t) { t.statePlus = "过夜,加钟"; }, {"mode 1", "beeps 1"},
       "门锁刷卡: 房间[101] 客户手牌：88  过夜房[短开]"},
      {"wristband, all ended, state unreadable", "H9", [](DoorCard& t) { t.stateFails = true; }, {"box", "beeps 2"},
       "门锁刷卡: 房间[101] 客户手牌：88 查询房态信息发生异常"},
      {"wristband, a clock still running", "H9",
       [](DoorCard& t) { t.roomBills = json::array({{{"id", "B1"}, {"consumes", json::array({Line("")})}}}); },
       {"mode 2", "beeps 1"}, "门锁刷卡: 房间[101] 客户手牌：88  项目未全部完成 [常开]"},
      {"wristband, room's bills unreadable", "H9", [](DoorCard& t) { t.roomBills = json(); }, {"box", "beeps 2"},
       "门锁刷卡: 房间[101] 客户手牌：88 查询消费信息发生异常"},
      {"wristband, bills unreadable", "H9", [](DoorCard& t) { t.bandBills = json(); }, {"box", "beeps 2"},
       "门锁刷卡: 房间[101] 客户手牌：88 查询消费信息发生异常"},
      {"wristband, no bill", "H9", [](DoorCard& t) { t.bandBills = json::array(); }, {"beeps 3"},
       "门锁刷卡: 房间[101] 客户手牌：88  未在当前房间消费"},
      {"wristband, first bill elsewhere", "H9",
       [](DoorCard& t) {
         // Both bills belong to the wristband, and the second is for this room. Only the first is
         // considered, so the guest is refused.
         t.bandBills = json::array({{{"id", "B2"}, {"roomId", "R2"}}, {{"id", "B1"}, {"roomId", "R1"}}});
       },
       {"beeps 3"}, "门锁刷卡: 房间[101] 客户手牌：88  未在当前房间消费"},
      {"unknown card", "X1", {}, {"box", "beeps 3"}, "门锁刷卡: 房间[101]   未知卡 X1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one fixture, so each answer is restored before the row's script runs.
    // Restoring after it would wipe out what the script had set.
    state = "使用中";
    statePlus.clear();
    stateFails = false;
    bandBills = json::array({{{"id", "B1"}, {"roomId", "R1"}}});
    roomBills = json::array({{{"id", "B1"}, {"consumes", json::array({Line("2024-03-03 13:00:00")})}}});
    fakecloud::AnswerOperation(cloud, 31, 200, 200, "[]");
    if (c.script) c.script(*this);
    {
      std::lock_guard lock(events_->mu);
      events_->list.clear();
    }
    // Captured messages pile up over the rows, and some rows expect the same text, such as the two
    // cleaners with [常开]. Looking only past this mark keeps an earlier row's line from satisfying
    // a later one.
    const auto before = logs.Messages().size();
    ReceiveDoorCard(5, c.card);
    EXPECT_EQ(Door(), c.door);
    const auto all = logs.Messages();
    const Strings lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    if (!c.line.empty()) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.line;
    }
  }
}

TEST_F(DoorCard, BoxTextsAreTheTerminalsOwn) {
  ReceiveDoorCard(5, "C6");
  const auto six = Trace();
  {
    std::lock_guard lock(events_->mu);
    events_->list.clear();
  }
  // The same box sent directly gives the expected frames, whose number depends on the texts. The
  // pause and three beeps that the door reply adds are appended by hand.
  send::InitUsnSend(5).ReminderBoxToDevice(
      GetReminderBox(2, {"房间里只能刷以下几种卡", "部长卡、技师卡、茶水卡、清扫卡、小项卡"}, {}, 0, 0, 10));
  auto expected = Trace();
  expected.push_back("pause 300ms");
  expected.push_back("5 94 04 01 0A 03 00 00 00");
  // The reply's box goes out after its step pause.
  ASSERT_FALSE(six.empty());
  EXPECT_EQ(Strings(six.begin() + 1, six.end()), expected);
}

TEST_F(DoorCard, UnknownCardGetsTheRefusedCardVoice) {
  SmartDoorCardService service;
  service.Address = 5;
  auto room = std::make_shared<service::RoomInfo>(*data::GetRoomById("R1"));
  // ReadCard only builds the reply and sends nothing, so its parts can be examined one by one.
  const auto reply = service.ReadCard("X1", room);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->IsSendVoice);
  ASSERT_TRUE(reply->Voice);
  EXPECT_EQ(reply->Voice->TemplateId, 12);
  // An unknown card never moves the door: it gets voice, box and three beeps.
  EXPECT_FALSE(reply->IsSendControlDoor);
  EXPECT_EQ(reply->SoundDoorTimes, 3);
  // SendValue can hold any type. The pointer form of any_cast returns null on a mismatch instead
  // of throwing, so the assertion below stops the test cleanly.
  const auto* box = std::any_cast<send::TReminderBox>(&reply->SendValue);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->FirstRow, "卡号【X1】没有注册，请检查");
  EXPECT_EQ(box->PromptCode, 2);
  EXPECT_EQ(box->ShowTime, 10);
}

TEST_F(DoorCard, UnknownTerminalOrRoomGetsNoDoorReply) {
  ReceiveDoorCard(77, "C1");
  EXPECT_TRUE(logs.Contains("地址: 77  未在系统中注册"));
  // Terminal 6 is registered, but its room is not in the list. This takes the second way out, with
  // a log line about the room instead of the address.
  Terminal(6, "R404");
  ReceiveDoorCard(6, "C1");
  EXPECT_TRUE(logs.Contains("设备房号: R404 设置错误!"));
  // Other traffic is allowed; only door frames, marked by 94 04, must be absent.
  for (const auto& e : Trace()) EXPECT_EQ(e.find(" 94 04 "), std::string::npos) << e;
}

}  // namespace
}  // namespace vdr::work
