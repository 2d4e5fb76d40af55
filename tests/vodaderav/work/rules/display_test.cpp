// The dialog and screen helpers: their records and what the builders send.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "tests/vodaderav/business/test_base.h"
#include "tests/vodaderav/work/work_testkit.h"
#include "vodaderav/data/card.h"
#include "vodaderav/service/hand_brand.h"
#include "vodaderav/business/calls_members.h"
#include "vodaderav/business/receive_dto.h"
#include "vodaderav/business/worker_dto.h"
#include "vodaderav/work/rules/smart_display.h"

namespace vdr::work {
namespace {

using ::testing::ElementsAre;
using testing::DispatchBench;

// Renders the messages made by the dialog and screen helpers as short texts and compares them with
// expected strings, so one table can hold many edge cases. The builders only return a message, and
// the table ends by checking that nothing was sent. The hand-brand, member and room-control
// helpers send at once, so their tests read the bench's event list instead. That list keeps
// growing during a test, so it is drained and cleared before a fresh result is read.
std::string Box(const send::SynBatchMessage& m) {
  const auto& b = std::any_cast<const send::TReminderBox&>(m.SendValue);
  return std::to_string(m.SendType) + " p" + std::to_string(b.PromptCode) + " t" + std::to_string(b.ShowTime) + " [" +
         b.FirstRow + "|" + b.SecondRow + "|" + b.ThirdRow + "|" + b.FourRow + "] " + b.Firstkey + "=" +
         std::to_string(b.FirstKeyValue) + " " + b.Secondkey + "=" + std::to_string(b.SecondKeyValue);
}

std::string Mask(const std::optional<send::SynBatchMessage>& m) {
  if (!m) return "none";
  // The cast to a reference throws std::bad_any_cast if the message holds another record, so a
  // wrong kind of message fails the case.
  const auto& e = std::any_cast<const send::TCardEnable&>(m->SendValue);
  // Pads the mask to eight bytes for the hex helper, then keeps the first four: four pairs and
  // three blanks are 11 characters, as in "05 11 21 91".
  return send::testing::Hex(send::TransmitData{e.CardType, e.Enable1, e.Enable2, e.Enable3, 0, 0, 0, 0}).substr(0, 11);
}

// The fixed values come back in the single-row case: type 2, goods 7, wristband 12 and worker 123
// give "2 7 12 123".
business::WorkerClockState Entry(int state, const std::string& sex, double amount) {
  business::WorkerClockState e;
  e.State = state;
  e.Sex = sex;
  e.Amount = amount;
  e.DisPlayShowID = "123";
  e.HandBrandShowID = "12";
  e.GoodsTypeIndex = 2;
  e.ShowGoodsIndex = 7;
  return e;
}

class Display : public DispatchBench {
 protected:
  void SetUp() override {
    DispatchBench::SetUp();
    Terminal(1, kKindRoom);
    // A fatal failure in SetUp keeps the test body from running, so no case is tried without a
    // cloud.
    ASSERT_TRUE(business::testing::StartCloudForShop(cloud));
    // Operation-card category 5 enables 00 21 00.
    cloud.SetJSON("GET", "/api/k7/card/ts/category/get",
                  fakecloud::EnvelopeText(200, R"([{"id":"K5","index":5,"shopID":"S12","cardEnable":"000000000010000100000000"}])"));
    cloud.SetJSON("GET", "/api/k7/card/ts/detail/get", fakecloud::EnvelopeText(200, "[]"));
    // Comes after both card answers are scripted, because the card data is to be loaded from them.
    data::InitCard(false);
  }
  void TearDown() override {
    cloud.Stop();
    DispatchBench::TearDown();
  }
  fakecloud::FakeCloud cloud;
};

// The helpers' edge cases as one table: what the helper answers or sends, rendered.
TEST_F(Display, EdgeCases) {
  // A dialog reads as type, prompt, time, four rows, then key=value pairs. The second key's value
  // is passed before the first's: 9, 7 prints "确认=7 =9". A fifth row and a third key are dropped,
  // and an empty key list becomes "确认".
  const std::vector<std::pair<std::string, std::function<std::string()>>> cases = {
      {"49 p1 t0 [a|b|c|d] 确认=7 =9",  // five rows, no keys, the values 9 then 7
       [] { return Box(DisplayReminderBox(1, 1, {"a", "b", "c", "d", "e"}, {}, 9, 7, 0)); }},
      {"49 p2 t10 [|||] 确认=0 =0", [] { return Box(DisplayFailureBox(1, {})); }},
      {"49 p1 t10 [ok|||] 确认=0 =0", [] { return Box(DisplaySuccessBox(1, {"ok"})); }},
      {"49 p4 t15 [x|||] 是=46 否=0", [] { return Box(DisplayReminderBox(1, 4, {"x"}, {"是", "否"}, 0, 46, 15)); }},
      {"49 p3 t15 [x|y||] 取消=127 多余=0",
       [] { return Box(DisplayReminderBox(1, 3, {"x", "y"}, {"取消", "多余", "更多"}, 0, 127, 15)); }},
      {"p2 t10 [a|||] 确认=0 =0", [] {
         // This helper returns the bare record rather than a message, so Box cannot render it.
         auto b = GetFailureBoxBox({"a"});
         return "p" + std::to_string(b.PromptCode) + " t" + std::to_string(b.ShowTime) + " [" + b.FirstRow + "|" +
                b.SecondRow + "|" + b.ThirdRow + "|" + b.FourRow + "] " + b.Firstkey + "=" +
                std::to_string(b.FirstKeyValue) + " " + b.Secondkey + "=" + std::to_string(b.SecondKeyValue);
       }},
      {"49 p2 t10 [操作信息已过期!|请重新刷卡||] 确认=0 =0 jump 0", [] {
         auto m = operateExceptMsg(1, {"操作信息已过期!", "请重新刷卡"});
         return Box(m) + (m.IsJumpToOtherSuface ? " jump " + std::to_string(m.OtherSufaceCode) : "");
       }},
      {"type 0 jump 8", [] {
         // A jump carries no record: the type stays 0, and the surface number travels in the
         // message's own fields.
         auto m = DisplayOhterSurface(1, 8);
         return "type " + std::to_string(m.SendType) + (m.IsJumpToOtherSuface ? " jump " : " ") +
                std::to_string(m.OtherSufaceCode) + (m.SendValue.has_value() ? " value" : "");
       }},
      {"93 p3 t20 技师 [a|b|c| | | | | | | ]", [] {
         // The list has ten slots; those without a text hold one blank instead of an empty string.
         auto m = DisplaySelectReminderBox(1, 3, "技师", {"a", "b", "c"}, 20);
         const auto& s = std::any_cast<const send::TReminderSelectBox&>(m.SendValue);
         std::string out = std::to_string(m.SendType) + " p" + std::to_string(s.PromptCode) + " t" +
                           std::to_string(s.ShowTime) + " " + s.Title + " [";
         for (size_t i = 0; i < s.SelectContent.size(); ++i) out += (i ? "|" : "") + s.SelectContent[i];
         return out + "]";
       }},
      {"[a| |c|d|e|f|g|h|i|j]", [] {
         // Eleven texts go in: the empty second one turns into a blank and the eleventh, "k", is
         // cut off.
         auto m = DisplaySelectReminderBox(1, 3, "", {"a", "", "c", "d", "e", "f", "g", "h", "i", "j", "k"}, 20);
         const auto& s = std::any_cast<const send::TReminderSelectBox&>(m.SendValue);
         std::string out = "[";
         for (size_t i = 0; i < s.SelectContent.size(); ++i) out += (i ? "|" : "") + s.SelectContent[i];
         return out + "]";
       }},
      {"50 rows 19 pos19 0 amount 9 row18 18 | nostart 5 running 5 waiting 5 finished 10 boy 13 girl 12", [] {
         std::vector<business::WorkerClockState> list;
         const int states[] = {1, 3, 2, 0, 4};
         // States cycle through five values, five entries each; two of them add up to the ten
         // finished. Even positions are male, giving 13. Entry 1 then loses its sex but still
         // counts as female, giving 12. The amount 0.95 is sent in tenths and cut, not rounded: 9.
         for (int i = 0; i < 25; ++i) list.push_back(Entry(states[i % 5], i % 2 ? "女" : "男", 0.95));
         list[1].Sex = "";
         auto m = DisplayWorkerClockState(1, 2, list);
         const auto& d = std::any_cast<const send::WorkerConsumeDetail&>(m.SendValue);
         int shown = 0;
         // Adds up the flags of the filled rows. Only 19 of the 25 entries fit, in rows 0 to 18,
         // while the title's totals still count all 25.
         for (auto p : d.Info.ArrEffectivePos) shown += p;
         const auto& t = d.Title;
         return std::to_string(m.SendType) + " rows " + std::to_string(shown) + " pos19 " +
                std::to_string(d.Info.ArrEffectivePos[19]) + " amount " +
                std::to_string(d.Info.ArrMainRoomInfoRow[0].Amount) + " row18 " +
                std::to_string(d.Info.ArrMainRoomInfoRow[18].Pos) + " | nostart " + std::to_string(t.NoStartCount) +
                " running " + std::to_string(t.HangInTheAirCount) + " waiting " + std::to_string(t.WatingCount) +
                " finished " + std::to_string(t.FinishedCount) + " boy " + std::to_string(t.BoyCount) + " girl " +
                std::to_string(t.GirlCount);
       }},
      {"91 row 2 7 12 123 15", [] {
         // The second argument also settles the message type: 5 gives 91 here, while 2 gave 50
         // above. An amount of 1.5 becomes 15 tenths.
         auto m = DisplayWorkerClockState(1, 5, {Entry(1, "男", 1.5)});
         const auto& r = std::any_cast<const send::WorkerConsumeDetail&>(m.SendValue).Info.ArrMainRoomInfoRow[0];
         return std::to_string(m.SendType) + " row " + std::to_string(r.GoodsType) + " " + std::to_string(r.ShowGoods) +
                " " + r.HandBrandId + " " + r.Workerid + " " + std::to_string(r.Amount);
       }},
      {"05 11 21 91", [] { return Mask(DisplayCardEnable(1, 18)); }},
      {"none", [] { return Mask(DisplayCardEnable(1, 4)); }},
      {"02 FF FF FF", [] { return Mask(DisplayCardEnable(1, 5)); }},
      {"02 FF FF FF", [] { return Mask(DisplayCardEnable(1, 6)); }},
      {"04 FF FF FF", [] { return Mask(DisplayCardEnable(1, 9)); }},
      {"00 31 13 91", [] { return Mask(DisplayWorkerCardEnable(1, 1)); }},
      {"01 11 11 D3", [] { return Mask(DisplayWorkerCardEnable(1, 2)); }},
      {"03 11 11 B1", [] { return Mask(DisplayWorkerCardEnable(1, 5)); }},
      {"none", [] { return Mask(DisplayWorkerCardEnable(1, 3)); }},
      {"52", [] { return std::to_string(DisplayCardEnable(1, 18)->SendType); }},
      {"120 99.5 1234567 1000000 0.1 0", [] {
         // Balances must print without an exponent or trailing zeros; 1e6 is the value that
         // default stream formatting would turn into "1e+06".
         return PlainDecimal(120) + " " + PlainDecimal(99.5) + " " + PlainDecimal(1234567) + " " + PlainDecimal(1e6) +
                " " + PlainDecimal(0.1) + " " + PlainDecimal(0);
       }},
  };
  for (const auto& [want, run] : cases) EXPECT_EQ(run(), want);
  EXPECT_TRUE(Sent().empty()) << "the builders send nothing themselves";
}

TEST_F(Display, ScreensSentAtOnce) {
  service::ReceiveHandBrand a, b;
  a.ShowID = "12";
  a.Datetime = "2024-03-03 14:07:00";
  b.ShowID = "13";
  b.Datetime = "";
  DisplayHandBrandInfoToDevice(1, {a, b});
  // Unreadable times show 0 and 0; a fractional second is read.
  std::string entries;
  // In turn: a day that does not exist, hour 24, a "T" separator, no seconds, a valid fraction,
  // and a point with no digits after it. Only the fifth is read, as 0E 07, that is 14:07.
  for (const char* t : {"2024-02-30 14:07:00", "2024-03-03 24:07:00", "2024-03-03T14:07:00", "2024-03-03 14:07",
                        "2024-03-03 14:07:00.250", "2024-03-03 14:07:00."}) {
    service::ReceiveHandBrand h;
    h.ShowID = "1";
    h.Datetime = t;
    EventList();  // drains what is queued
    // The order matters: clearing before the drain would let a queued message arrive later and be
    // taken for this round's first one.
    events_->Clear();
    DisplayHandBrandInfoToDevice(1, {h});
    const auto m = Sent().at(0);  // 09 00 09, index, packed id, hour | minute
    // Each byte takes three characters, so the hour, the eighth byte, starts at 21. The "| " after
    // every eighth byte moves the minute from 24 to 26.
    entries += m.substr(21, 2) + " " + m.substr(26, 2) + ",";
  }
  EXPECT_EQ(entries, "00 00,00 00,00 00,00 00,0E 07,00 00,");
  EventList();
  events_->Clear();
  DisplayHandBrandInfoToDevice(1, {a, b});
  business::ClientAnaphylaxisDTO member;
  member.ClientID = "C";
  member.CanCostMoney = 99.5;
  DisplayClientAnaphylaxis(1, member);
  member.CanCostMoney = 1234567;
  DisplayClientAnaphylaxis(1, member);
  auto sent = Sent();
  // One wristband message and seven for each member screen make 15. The member screens therefore
  // start at 1 and 8, and their third texts are at 3 and 10.
  ASSERT_EQ(sent.size(), 15u);
  // 09, length, then per entry: index, packed show id (3 bytes), hour, minute: 14:07, then 0:00.
  EXPECT_EQ(sent[0].substr(0, 46), "09 00 0F 01 FF FF 12 0E | 07 02 FF FF 13 00 00");
  // The third text of each member screen: "卡内余额:" then the balance in plain digits.
  EXPECT_NE(sent[3].find("39 39 2E 35"), std::string::npos) << sent[3];
  // The colon in front of the digits shows that 1234567 follows the label directly and in full.
  EXPECT_NE(sent[10].find("3A 31 32 33 34 35 36 37"), std::string::npos) << sent[10];
}

TEST_F(Display, RoomControlByRoomGoesToTheRoomsTerminal) {
  Terminal(2, kKindRoom, "R2");
  std::vector<std::string> asked;
  SetRoomControlSource([&](const std::string& room, int) -> std::optional<send::SmartControlCmd> {
    asked.push_back(room);
    // Only R2 has a control to send. R1 is asked about but answers nothing, which stands for an
    // unchanged state.
    if (room != "R2") return std::nullopt;
    send::SmartControlCmd cmd;
    cmd.IsRoomLamp = true;
    cmd.RoomLampState = 3;
    return cmd;
  });
  roomStateControlByRoom("R9");  // no terminal: nothing asked
  roomStateControlByRoom("R2");
  DisplayRoomStateAndCheckControl(1, "R1");  // unchanged control: nothing
  EXPECT_THAT(asked, ElementsAre("R2", "R1"));
  auto all = EventList();
  // Makes sure something was sent; with an empty list the loop below would pass without checking
  // anything.
  ASSERT_FALSE(Sent().empty());
  for (const auto& e : all) {
    if (e.rfind("401 id ", 0) == 0) {
      // Terminal 1 belongs to another room, so a 401 frame addressed to it would mean the lamp
      // control reached the wrong room.
      EXPECT_EQ(e.rfind("401 id 2:", 0), 0u) << e;
    }
  }
}

}  // namespace
}  // namespace vdr::work
