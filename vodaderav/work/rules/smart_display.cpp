/*
 * Turns workflow data into terminal screens in two ways: some functions return a SynBatchMessage
 * for the caller to use as its reply, others send at once through InitUsnSend and return nothing.
 * Replies that carry a record are built by MakeReply, which pairs the record with its send type.
 * Card-enable masks start from fixed values, are completed from the operation cards and become an
 * optional reply that is empty when no mask applies. Nothing is kept between calls.
 */
#include "vodaderav/work/rules/smart_display.h"

#include <array>
#include <charconv>
#include <cmath>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/data/can_smart.h"
#include "vodaderav/data/card.h"
#include "vodaderav/service/hand_brand.h"
#include "vodaderav/business/calls_members.h"
#include "vodaderav/business/receive_dto.h"
#include "vodaderav/business/worker_dto.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/work/rules/smart_room_control.h"

namespace vdr::work {

std::string HourMinuteText(clock::TimePoint t) {
  const std::tm tm = clock::LocalTm(t);
  return gofmt::Sprintf("%02d:%02d", tm.tm_hour, tm.tm_min);
}

std::string NowHourMinute() { return HourMinuteText(clock::Now()); }
namespace {

constexpr uint8_t kFailureShowTime = 10;
// Marks "no mask". Zero cannot do this, because staff card type 1 uses a mask whose CardType is 0.
constexpr uint8_t kNoMask = 255;

// std::any hides the type of the record, so sendType is what tells which record SendValue holds;
// the two must be changed together.
send::SynBatchMessage MakeReply(uint8_t address, uint8_t sendType, std::any value) {
  send::SynBatchMessage m;
  m.Address = address;
  m.SendType = sendType;
  m.SendValue = std::move(value);
  return m;
}

// Two digits at s[i], or -1.
int Digits2(const std::string& s, size_t i) {
  // Reads s[i] and s[i + 1] without a bounds check, so the caller must have checked the length
  // first.
  if (s[i] < '0' || s[i] > '9' || s[i + 1] < '0' || s[i + 1] > '9') return -1;
  return (s[i] - '0') * 10 + (s[i + 1] - '0');
}

// Hour and minute of a local "2006-01-02 15:04:05"; nothing when the text does not read.
// Like the cloud's own reader, a fractional second after the seconds is accepted.
std::optional<std::pair<int, int>> HourMinute(const std::string& s) {
  // The first 19 characters are the date and time. Longer text needs a dot and at least one digit
  // after it: "2024-03-05 08:07:30.25" reads as 8 and 7, while a bare dot at the end is refused.
  if (s.size() > 19) {
    if (s[19] != '.' || s.size() == 20) return std::nullopt;
    for (size_t i = 20; i < s.size(); ++i)
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
  }
  // The length test comes first and guards the fixed positions read here and by Digits2 below.
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':') return std::nullopt;
  const int y1 = Digits2(s, 0), y2 = Digits2(s, 2), mo = Digits2(s, 5), d = Digits2(s, 8);
  const int h = Digits2(s, 11), mi = Digits2(s, 14), se = Digits2(s, 17);
  // Digits2 reports unreadable digits as -1, so the lower bounds reject bad characters as well as
  // a month or day of 00.
  if (y1 < 0 || y2 < 0 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || se < 0 || se > 59)
    return std::nullopt;
  const int year = y1 * 100 + y2;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // February gains a day in leap years: 2024 divides by 4 and not by 100, giving 29, so
  // "2024-02-30" is refused although its digits are well formed.
  const int days = kDays[mo - 1] + (mo == 2 && leap ? 1 : 0);
  if (d > days) return std::nullopt;
  return std::make_pair(h, mi);
}

std::optional<send::SynBatchMessage> CardEnableReply(uint8_t address, const send::TCardEnable& mask) {
  if (mask.CardType == kNoMask) return std::nullopt;
  return MakeReply(address, send::kSendCardEnable, mask);
}

}  // namespace

// --- reminder boxes ---------------------------------------------------------------------------
send::TReminderBox GetReminderBox(uint8_t pvPromptCode, const std::vector<std::string>& pvArrContent,
                                  const std::vector<std::string>& pvArrButton, uint8_t pvSecondKeyValue,
                                  uint8_t pvFirstKeyValue, uint8_t pvShowTime) {
  send::TReminderBox box;
  box.PromptCode = pvPromptCode;
  box.ShowTime = pvShowTime;
  // Pointers to the four row fields let the loop fill them by index. Rows past the fourth are
  // dropped and missing ones keep their default.
  std::string* rows[] = {&box.FirstRow, &box.SecondRow, &box.ThirdRow, &box.FourRow};
  for (size_t i = 0; i < 4 && i < pvArrContent.size(); ++i) *rows[i] = pvArrContent[i];
  // A box has at least one key, so it can be confirmed even when the caller names none. Captions
  // after the second are ignored.
  if (pvArrButton.empty()) {
    box.Firstkey = "确认";
  } else {
    box.Firstkey = pvArrButton[0];
    if (pvArrButton.size() > 1) box.Secondkey = pvArrButton[1];
  }
  box.FirstKeyValue = pvFirstKeyValue;
  box.SecondKeyValue = pvSecondKeyValue;
  return box;
}

send::SynBatchMessage DisplayReminderBox(uint8_t aAddress, uint8_t pvPromptCode,
                                         const std::vector<std::string>& pvArrContent,
                                         const std::vector<std::string>& pvArrButton, uint8_t pvSecondKeyValue,
                                         uint8_t pvFirstKeyValue, uint8_t pvShowTime) {
  return MakeReply(aAddress, send::kSendReminderBox,
               GetReminderBox(pvPromptCode, pvArrContent, pvArrButton, pvSecondKeyValue, pvFirstKeyValue, pvShowTime));
}

send::SynBatchMessage DisplayFailureBox(uint8_t aAddress, const std::vector<std::string>& pvArrContent) {
  return DisplayReminderBox(aAddress, kPromptWarning, pvArrContent, {}, 0, 0, kFailureShowTime);
}

send::SynBatchMessage DisplaySuccessBox(uint8_t aAddress, const std::vector<std::string>& pvArrContent) {
  return DisplayReminderBox(aAddress, kPromptInfo, pvArrContent, {}, 0, 0, kFailureShowTime);
}

send::TReminderBox GetFailureBoxBox(const std::vector<std::string>& pvArrContent) {
  return GetReminderBox(kPromptWarning, pvArrContent, {}, 0, 0, kFailureShowTime);
}

// Carries no record, only the surface to jump to.
send::SynBatchMessage DisplayOhterSurface(uint8_t aAddress, uint8_t pvSurfaceCode) {
  send::SynBatchMessage m;
  m.Address = aAddress;
  m.SendType = 0;
  m.IsJumpToOtherSuface = true;
  m.OtherSufaceCode = pvSurfaceCode;
  return m;
}

// Shows the warning and also sends the terminal to surface 0, for flows that cannot go on. It does
// not remove the stored context; callers that want that do it themselves. The log line takes the
// first row, or an empty text when there is none.
send::SynBatchMessage operateExceptMsg(uint8_t address, const std::vector<std::string>& content) {
  auto m = DisplayReminderBox(address, kPromptWarning, content, {}, 0, 0, kFailureShowTime);
  m.IsJumpToOtherSuface = true;
  m.OtherSufaceCode = 0;
  qellog::Infof("设备地址 %d  流程异常：%s", address, content.empty() ? std::string() : content[0]);
  return m;
}

// --- selection box --------------------------------------------------------------------------------
send::SynBatchMessage DisplaySelectReminderBox(uint8_t aAddress, uint8_t pvPromptCode, const std::string& pvTitle,
                                               const std::vector<std::string>& data, uint8_t pvShowTime) {
  send::TReminderSelectBox box;
  box.PromptCode = pvPromptCode;
  box.ShowTime = pvShowTime;
  box.Title = pvTitle;
  // Every slot is filled, with a single space where the data is short or empty, and entries beyond
  // the slots are dropped. Slot i matches data[i], so a row number can index the caller's list.
  for (size_t i = 0; i < box.SelectContent.size(); ++i)
    box.SelectContent[i] = i < data.size() && !data[i].empty() ? data[i] : " ";
  return MakeReply(aAddress, send::kSendSelectBox, box);
}

// --- staff clock list -------------------------------------------------------------------------------
send::SynBatchMessage DisplayWorkerClockState(uint8_t aAddress, int aCardType,
                                              const std::vector<business::WorkerClockState>& workerClockState) {
  send::WorkerConsumeDetail detail;
  auto& rows = detail.Info.ArrMainRoomInfoRow;
  for (size_t pos = 0; pos < workerClockState.size(); ++pos) {
    const auto& e = workerClockState[pos];
    // Rows stop at the size of the screen table, but the title counts below still include every
    // entry, so they can exceed the rows shown.
    if (pos < rows.size()) {
      detail.Info.ArrEffectivePos[pos] = 1;
      auto& row = rows[pos];
      row.Pos = static_cast<int64_t>(pos);
      row.GoodsType = e.GoodsTypeIndex;
      row.ShowGoods = e.ShowGoodsIndex;
      row.HandBrandId = e.HandBrandShowID;
      row.Workerid = e.DisPlayShowID;
      // Sent in tenths as a whole number and cut, not rounded: 1.5 becomes 15, and 1.25 becomes
      // 12.
      row.Amount = static_cast<int64_t>(std::trunc(e.Amount * 10));
      row.QueueState = e.QueueState;
      row.RemainingTime = e.RemainingTime;
      row.State = e.State;
    }
    auto& t = detail.Title;
    // State numbers do not follow the order of the counters, and any state other than 1, 2 or 3
    // counts as finished.
    switch (e.State) {
      case 1: ++t.NoStartCount; break;
      case 3: ++t.HangInTheAirCount; break;
      case 2: ++t.WatingCount; break;
      default: ++t.FinishedCount; break;
    }
    // Any other text, an empty one included, counts as a girl, so the two counts together equal
    // the number of entries.
    if (e.Sex == "男")
      ++t.BoyCount;
    else
      ++t.GirlCount;
  }
  // Card type 5 gets the same record under a different send type.
  const uint8_t type = aCardType == 5 ? send::kSendWorkerClockAlt : send::kSendWorkerClock;
  return MakeReply(aAddress, type, detail);
}

// --- screens sent at once -------------------------------------------------------------------------------
void DisplayWaitWorkerClockInfo(uint8_t aAddress, const std::vector<business::WorkerClockWaitInfo>& workerClockWaitInfo) {
  send::FiveEqualDivisionTable table;
  // The outer two of the five columns stay blank, in the heading and in each row, which leaves the
  // three filled ones in the middle.
  table.Title = {"", "房间", "项目", "已等时间", ""};
  for (const auto& w : workerClockWaitInfo)
    table.Content.push_back({"", w.RoomShowID, w.GoodsName, std::to_string(w.WaitMinute), ""});
  send::InitUsnSend(aAddress).SendFiveEqualDivisionTable(table);
}

// Writes the shortest digits that read back as the same number, without an exponent: 0.1 gives
// "0.1" and 12000000 gives "12000000". The buffer has room for the longest finite double, at a
// little over 300 characters.
std::string PlainDecimal(double v) {
  std::array<char, 400> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  if (ec != std::errc()) return gofmt::FloatV(v);
  return std::string(buf.data(), end);
}

void DisplayClientAnaphylaxis(uint8_t address, const business::ClientAnaphylaxisDTO& c) {
  const std::string texts[] = {"会员卡号:" + c.ClientID,    "会员姓名:" + c.ClientName,
                               "卡内余额:" + PlainDecimal(c.CanCostMoney), "主穴:" + c.MasterPoint,
                               "配穴:" + c.CostarPonit,      "调节穴:" + c.AdjustPoint,
                               "药汤:" + c.HealthSoups};
  std::vector<send::DisplayCustom> list;
  // The lines stand 29 apart, from 100 for the first to 274 for the seventh. The loop limit must
  // match the number of texts.
  for (int i = 0; i < 7; ++i) list.push_back({200, 100 + 29 * i, 24, 0, texts[i]});
  send::InitUsnSend(address).DisplayCustomInfoToDevice(list);
}

void DisplayHandBrandInfoToDevice(uint8_t address, const std::vector<service::ReceiveHandBrand>& receiveHandBrandDTOs) {
  std::vector<send::DisplayHandBrandInfo> list;
  for (size_t i = 0; i < receiveHandBrandDTOs.size(); ++i) {
    const auto& h = receiveHandBrandDTOs[i];
    send::DisplayHandBrandInfo info;
    // The shown number starts at 1, so the first wristband in the list carries 1.
    info.Index = static_cast<int64_t>(i + 1);
    info.HandBrandId = h.ShowID;
    // When the time does not read, the fields keep their defaults and the wristband is still
    // listed, which keeps the entries in step with the caller's list.
    if (auto hm = HourMinute(h.Datetime)) {
      info.EnterTimeHour = static_cast<uint8_t>(hm->first);
      info.EnterTimeMin = static_cast<uint8_t>(hm->second);
    }
    list.push_back(std::move(info));
  }
  send::InitUsnSend(address).DisplayHandBrand(list);
}

void DisplaySelectWorker(uint8_t aAddress, const std::vector<business::RecommendedWokrer>& recommendedWokrers) {
  std::vector<std::string> shown;
  for (const auto& w : recommendedWokrers) shown.push_back(w.WorkerShowID);
  send::InitUsnSend(aAddress).SendSelectWorker(shown);
}

// --- room control -----------------------------------------------------------------------------------------
void DisplayRoomStateAndCheckControl(int64_t address, const std::string& roomID) {
  auto control = checkRoomSmartControl(roomID, kRoomControlCurrent);
  // No control for the room means nothing is sent.
  if (!control) return;
  send::InitUsnSend(static_cast<uint8_t>(address)).TransmitSmartControl(&*control);
}

void roomStateControlByRoom(const std::string& roomID) {
  // A room without a terminal is skipped.
  auto smart = data::GetSmartByRoomID(roomID);
  if (!smart) return;
  int64_t address = 0;
  std::from_chars(smart->Address.data(), smart->Address.data() + smart->Address.size(), address);
  DisplayRoomStateAndCheckControl(address, roomID);
}

// --- card-enable masks ----------------------------------------------------------------------------------------
void setCardByEnable(send::TCardEnable& cardEnable) {
  // The mask's CardType is the lookup key, so it must be set before this call. Each byte is
  // replaced separately and 0 means "keep the built-in one": {0, 0x20, 0} on 0x11, 0x11, 0xD3
  // gives 0x11, 0x20, 0xD3. An operation card therefore cannot set a byte to 0.
  const auto enable = data::GetCardByEnable(cardEnable.CardType);
  if (enable[0] != 0) cardEnable.Enable1 = enable[0];
  if (enable[1] != 0) cardEnable.Enable2 = enable[1];
  if (enable[2] != 0) cardEnable.Enable3 = enable[2];
}

namespace {
// A built-in mask completed from the operation cards; none stays CardType 255.
send::TCardEnable Completed(std::optional<send::TCardEnable> builtIn) {
  // Returns before the lookup, so 255 is never used as a card type there.
  if (!builtIn) return {kNoMask, 0, 0, 0};
  setCardByEnable(*builtIn);
  return *builtIn;
}
}  // namespace

// The case numbers are terminal list types, not the CardType written in the mask; types 5 and 6
// share one mask.
send::TCardEnable GetCardEnableForSmart(int64_t pvSmartListType) {
  switch (pvSmartListType) {
    case 5:
    case 6: return Completed(send::TCardEnable{0x02, 0xFF, 0xFF, 0xFF});
    case 9: return Completed(send::TCardEnable{0x04, 0xFF, 0xFF, 0xFF});
    case 18: return Completed(send::TCardEnable{0x05, 0x11, 0x13, 0x91});
    default: return Completed(std::nullopt);
  }
}

// Here too the staff card type differs from the mask's: 1, 2 and 5 become 0, 1 and 3. Other staff
// cards have no mask, so their reply is empty.
send::TCardEnable GetCardEnableForWorker(int aCardType) {
  switch (aCardType) {
    case 1: return Completed(send::TCardEnable{0x00, 0x31, 0x13, 0x91});
    case 2: return Completed(send::TCardEnable{0x01, 0x11, 0x11, 0xD3});
    case 5: return Completed(send::TCardEnable{0x03, 0x11, 0x11, 0xB1});
    default: return Completed(std::nullopt);
  }
}

std::optional<send::SynBatchMessage> DisplayCardEnable(uint8_t aAddress, int64_t pvSmartListType) {
  return CardEnableReply(aAddress, GetCardEnableForSmart(pvSmartListType));
}

// An empty result means there is no card-enable message to send. Callers that assign it to
// SynBatchMessage leave the reply empty as well.
std::optional<send::SynBatchMessage> DisplayWorkerCardEnable(uint8_t aAddress, int aCardType) {
  return CardEnableReply(aAddress, GetCardEnableForWorker(aCardType));
}

}  // namespace vdr::work
