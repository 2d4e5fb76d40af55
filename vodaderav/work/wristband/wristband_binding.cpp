// A wristband taken by a waiting staff operation at a room-family terminal (swiped, picked
// from a list or typed on a keypad), the room number typed on an area terminal, and the
// answers to the dialogs a customer's wristband opened.
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/data/rooms.h"
#include "vodaderav/service/room.h"
#include "vodaderav/business/receive.h"
#include "vodaderav/business/worker.h"
#include "vodaderav/work/helpers/clock_pickers.h"
#include "vodaderav/work/helpers/lookups.h"
#include "vodaderav/work/helpers/open_receive.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/rules/smart_boxes.h"
#include "vodaderav/work/rules/smart_key_values.h"
#include "vodaderav/work/wristband/wristband_steps.h"

namespace vdr::work {
namespace {

using std::chrono::seconds;

// These two box values have no shared constant in use here; handbrandReceiveReminderBox dispatches
// on them.
constexpr int kKeyChangeRoom = 7;
constexpr int kKeyTransfer = 149;
constexpr uint8_t kScreenMain = 0;

// A context without a card counts as type 0, so callers can compare types without testing Card
// first.
int CardTypeOf(const SmartOperate& op) { return op.Card ? op.Card->CardType : 0; }
// True only when the card also carries a worker, so a step that passed this test can use
// op.Card->Worker without checking it again.
bool IsDirectStaff(const SmartOperate& op) {
  const int t = CardTypeOf(op);
  return (t == kCardFloorManager || t == kCardTechnician || t == kCardSmallItem) && op.Card->Worker;
}

send::SynBatchMessage InvalidBand(uint8_t address) { return Box(address, kPromptWarning, {"无效手牌!"}); }
send::SynBatchMessage ExpiredBox(uint8_t address) {
  return operateExceptMsg(address, {"操作信息已过期!", "请重新刷卡"});
}

// The context a number box answers: the stored one while it waits for this value and has
// not expired. Any other stored context ends: an abandoned operation lends no rights.
std::optional<SmartOperate> LiveContextAt(uint8_t address, int key) {
  // CheckExpired returns true while the context is still usable, so the test reads the other way
  // round from its name.
  auto operate = getOperate(address);
  if (operate && operate->WorkKeyValue == key && operate->CheckExpired()) return operate;
  if (operate) removeOperate(address);
  return std::nullopt;
}

}  // namespace

// Lets staff whose card is already in the context log in to the bill of the swiped wristband.
// False means the step does not apply: otherReadCard then drops the context and treats the swipe
// as a customer's. True means a reply was set, even if it is a refusal.
bool LogeRule::taskReadCardSwingHandbrandCardDirectLogin(const std::string& cardId, SmartOperate& operate) {
  if (!IsDirectStaff(operate)) return false;
  auto band = getHandBrandInfo(cardId);
  if (!band) {
    SynBatchMessage = InvalidBand(Address);
    return true;
  }
  auto bills = business::ReceiveBusiness{}.GetReceive(band->ID, "HandBrandId");
  if (!bills.ok()) {
    SynBatchMessage = Box(Address, kPromptWarning, {bills.ErrorText()});
  } else if (bills->empty()) {
    SynBatchMessage = Box(Address, kPromptWarning, {gofmt::Sprintf("手牌%s 未开单！", band->ShowID)});
  } else {
    auto ref = getReceiveInfoByReceive(bills->front());
    ref->JoinID.clear();
    operate.Receive = ref;
    operate.WorkKeyValue = kKeyMain;
    SynBatchMessage = DisplayWorkerCardEnable(Address, CardTypeOf(operate));
    // Saved only when a bill was found. The refusals above leave the stored context untouched, so
    // another wristband can be swiped while it is still valid.
    saveOperate(operate);
  }
  return true;
}

// Swiped counterpart of recBindHandBrand: both end in bindHandBrandIdAtInput. A card that is no
// wristband returns false here instead of replying, which ends the waiting operation in
// otherReadCard.
bool LogeRule::taskReadCardInputHandBrand(const std::string& cardId, SmartOperate& operate) {
  auto band = getHandBrandInfo(cardId);
  if (!band) return false;
  bindHandBrandIdAtInput(band, operate);
  return true;
}

namespace {

// Values 8 (swiped) and the bath list answer: the one bill of the wristband starts the
// technician's chosen clock.
void BindBathClock(LogeRule& rule, std::shared_ptr<HandBrand> band, SmartOperate& operate, bool swiped) {
  // Both callers pass their lookup result on unchecked, so an unknown card or number arrives here
  // as null.
  if (!band) {
    rule.SynBatchMessage = InvalidBand(rule.Address);
    return;
  }
  auto bills = business::ReceiveBusiness{}.GetReceive(band->ID, "HandBrandId");
  if (!bills.ok()) {
    rule.SynBatchMessage = Box(rule.Address, kPromptWarning, {bills.ErrorText()});
    return;
  }
  if (bills->empty()) {
    rule.SynBatchMessage = Box(rule.Address, kPromptWarning, {gofmt::Sprintf("手牌%s 未开单！", band->ShowID)});
    return;
  }
  // The clock is attached to a single bill ID, so with several bills there is no way to choose and
  // the front desk has to sort them out.
  if (bills->size() > 1) {
    rule.SynBatchMessage = Box(rule.Address, kPromptWarning,
                               {gofmt::Sprintf("手牌%s 存在多个账单！", band->ShowID), "请联系前台处理！"});
    return;
  }
  // The step sets a reply on each of its paths, including its failures, so the screen change below
  // can apply to an error box as well.
  rule.bathRoomReadCardOnClock(operate, band, bills->front().ID);
  // Back to the main screen after a swipe, unless the step itself moved to another screen
  // (the queue item's screen 11).
  if (swiped && rule.SynBatchMessage && !rule.SynBatchMessage->IsJumpToOtherSuface &&
      data::ShopParameter()->Int("BathRoomOnClockType") == 0) {
    rule.SynBatchMessage->IsJumpToOtherSuface = true;
    rule.SynBatchMessage->OtherSufaceCode = kScreenMain;
  }
}

}  // namespace

// Returns true even for an unknown wristband: the swipe belongs to the waiting clock, and the
// context must not be dropped over one wrong card.
bool LogeRule::taskReadCardBindHandBrandId(const std::string& cardId, SmartOperate& operate) {
  BindBathClock(*this, getHandBrandInfo(cardId), operate, true);
  return true;
}

// Same binding by the shown number instead of the card ID. With swiped false, the reply is never
// redirected to the main screen here.
bool LogeRule::taskSelectCardBindHandBrandId(const std::string& showID, SmartOperate& operate) {
  BindBathClock(*this, getHandBrandInfoByShowID(showID), operate, false);
  return true;
}

// The reverse condition of the login step: a wristband without a bill gets one opened for the
// card's worker, while one that already has a bill is refused.
bool LogeRule::taskBindHandBrandForOpenReceive(const std::string& cardId, SmartOperate& operate) {
  if (!IsDirectStaff(operate)) return false;
  auto band = getHandBrandInfo(cardId);
  if (!band) {
    SynBatchMessage = InvalidBand(Address);
    return true;
  }
  auto bills = business::ReceiveBusiness{}.GetReceive(band->ID, "HandBrandId");
  if (!bills.ok())
    SynBatchMessage = Box(Address, kPromptWarning, {bills.ErrorText()});
  else if (bills->empty())
    SynBatchMessage = openReceive(Address, operate.Card->Worker, "", "", band, operate);
  else
    SynBatchMessage =
        Box(Address, kPromptWarning, {"小项卡自主开单失败！", gofmt::Sprintf("手牌%s 已经开过单", band->ShowID)});
  return true;
}

void LogeRule::recBindHandBrand(const std::shared_ptr<const events::CommandList>& value) {
  const std::string typed = TypedText(value);
  // The wristband is looked up before the context is touched. A mistyped number therefore leaves
  // the waiting operation in place and can be typed again.
  auto band = getHandBrandInfoByShowID(typed);
  if (!band) {
    SynBatchMessage = Box(Address, kPromptWarning, {"手牌【" + typed + "】没有注册，请检查"});
    return;
  }
  // Passing kKeyKeypadHandBrand ties the number to the operation that asked for it; with none
  // left, the staff member has to swipe again.
  auto operate = LiveContextAt(Address, kKeyKeypadHandBrand);
  if (!operate) {
    SynBatchMessage = ExpiredBox(Address);
    return;
  }
  bindHandBrandIdAtInput(band, *operate);
}

void LogeRule::confirmInputRoomId(const std::shared_ptr<const events::CommandList>& value) {
  const std::string typed = TypedText(value);
  // Both room checks come before the context lookup, so a wrong number does not cost the staff
  // member the waiting operation.
  auto found = data::GetRoomByShowID(typed);
  if (!found) {
    SynBatchMessage = Box(Address, kPromptWarning, {"房间【" + typed + "】不存在，请检查"});
    return;
  }
  // An area terminal serves one room type; a room of another type is refused even though it
  // exists.
  if (found->RoomTypeID != Smart.RoomTypeID) {
    SynBatchMessage = Box(Address, kPromptWarning, {"房间【" + typed + "】不是关联的房间类型", "不允许操作!"});
    return;
  }
  auto operate = LiveContextAt(Address, kKeyAreaRoomNumber);
  // The worker is needed to continue as if the card had been swiped in that room. A live context
  // without one can never be completed, so it is removed.
  if (!operate || !operate->Card || !operate->Card->Worker) {
    if (operate) removeOperate(Address);
    SynBatchMessage = ExpiredBox(Address);
    return;
  }
  // The found room is copied into a new object and goes on together with the worker stored at the
  // earlier card swipe.
  ministerReadCard(operate->Card->Worker, std::make_shared<service::RoomInfo>(*found));
}

// Attaches a wristband to the waiting staff operation. Without a bill it offers to open one or
// refuses; with a bill it checks a small-item worker's right, moves the bill into this terminal's
// room if needed, and saves the context with that bill. The order matters: the right is checked
// before the bill is moved.
void LogeRule::bindHandBrandIdAtInput(std::shared_ptr<HandBrand> handbrand, SmartOperate& operate) {
  auto bills = business::ReceiveBusiness{}.GetReceive(handbrand->ID, "HandBrandId");
  if (!bills.ok()) {
    SynBatchMessage = Box(Address, kPromptWarning, {bills.ErrorText()});
    return;
  }
  const int cardType = CardTypeOf(operate);
  if (bills->empty()) {
    // Opening here needs the shop parameter and a staff card other than a small-item card;
    // otherwise the customer is sent to the front desk.
    if (data::ShopParameter()->Flag("IsThermaeRoomOpenReceive") && cardType != kCardSmallItem && operate.Card) {
      // The staff card's box step answers: it finds the typed wristband on the context's card.
      auto card = std::make_shared<CardInfo>(*operate.Card);
      // The card is copied first because it is held by a shared pointer; setting the wristband on
      // the original would change it for other holders too.
      card->HandBrand = handbrand;
      operate.Card = card;
      // handbrandReceiveReminderBox ignores answers under any other work value, so this must be
      // set and saved for the confirm key to work.
      operate.WorkKeyValue = kKeyBoxOpen;
      saveOperate(operate);
      SynBatchMessage = Box(Address, kPromptInfo, {gofmt::Sprintf("【开单时间: %s,确定开单吗？", NowHourMinute()), "", ""},
                            {{"取消", kKeyCancel}, {"确认", kBoxOpenBill}});
    } else {
      SynBatchMessage = Box(Address, kPromptWarning, {"手牌还未开单，请先到前台开单！"});
    }
    return;
  }
  const auto& bill = bills->front();
  if (cardType == kCardSmallItem && operate.Card->Worker) {
    const auto& worker = *operate.Card->Worker;
    auto clocks = business::WorkerBusiness{worker.ArchivesID}.QueryClockDetail(worker.ArchivesID);
    if (!clocks.ok()) {
      SynBatchMessage = Box(Address, kPromptWarning, {clocks.ErrorText()});
      return;
    }
    // A small-item worker whose clock is already on this wristband goes on without right 0; a
    // worker not yet on it needs that right.
    const bool onThisBand = getWorkerEndClockByHandBrand(*clocks, handbrand->ID).second;
    if (!onThisBand && !HasRight(worker, 0)) {
      SynBatchMessage = Box(Address, kPromptWarning, {"您没有自主录单的权限!"});
      return;
    }
  }
  // A bill already in this room skips the cloud call. If the move fails, the method returns before
  // anything is saved, so the context never names a room the bill did not reach.
  if (bill.RoomID != Smart.RoomID) {
    auto st = business::ReceiveBusiness{}.ChangeReceiveRoom(bill.RoomID, Smart.RoomID, bill.ID, ChosenDestineID(operate));
    if (!st.ok()) {
      SynBatchMessage = Box(Address, kPromptWarning, {"转房发生错误", st.ErrorText()});
      return;
    }
  }
  // Built field by field because the bill was read before the move: its RoomID may still be the
  // old room, so the room comes from the terminal.
  auto ref = std::make_shared<ReceiveInfo>();
  ref->ReceiveID = bill.ID;
  ref->RoomID = Smart.RoomID;
  if (auto here = data::GetRoomById(Smart.RoomID)) ref->RoomShowID = here->ShowID;
  ref->HandBrandID = bill.HandbrandID;
  ref->HandBrandShowID = bill.HandbrandShowID;
  operate.Receive = ref;
  operate.WorkKeyValue = kKeyBoxOpen;
  saveOperate(operate);
  SynBatchMessage = DisplayWorkerCardEnable(Address, cardType);
  // The display call can return no reply, and the title can only be set on an existing one.
  if (SynBatchMessage) {
    SynBatchMessage->IsCustomTitle = true;
    SynBatchMessage->CustomTitle = "手牌:" + handbrand->ShowID;
  }
}

namespace {

// Box value 1 of a wristband context: the bill for the context's room and wristband.
Reply OpenHandBrandBill(LogeRule& rule, SmartOperate& operate) {
  // When the shop wants a foreman first, no bill is opened yet: the context waits 11 seconds for
  // the card. Otherwise the bill is opened and read back, and the context then waits for a foreman
  // to work on it.
  const uint8_t address = rule.Address;
  if (data::ShopParameter()->Flag("IsNeedMinisterAfterHandBrand")) {
    operate.SetWorkerUseExpired(kKeyOpenBillAuthorise, seconds(11));
    saveOperate(operate);
    return Box(address, kPromptSwipe, {"请刷领班卡继续开单"}, {{"取消", kKeyCancel}});
  }
  auto band = operate.Card ? operate.Card->HandBrand : nullptr;
  if (!band) return MissingContextBox(address);
  const business::ReceiveBusiness receives{};
  // The room may be missing and goes out as an empty ID, but the wristband is required. A
  // reservation chosen earlier in the context is passed along.
  auto opened = receives.ProcessInvoiceRoom(operate.Room ? operate.Room->ID : "", band->ID, "",
                                            ChosenDestineID(operate), "");
  if (!opened.ok()) return Box(address, kPromptWarning, {opened.ErrorText()});
  // Opening returns only the bill's ID, so the full bill is fetched for the context. A failed read
  // shows its own error text; an empty result shows the general server fault.
  auto fresh = receives.GetReceive(*opened, "ReceiveId");
  if (!fresh.ok() || fresh->empty()) {
    // Opened in the cloud but not read back: nothing is kept here.
    qellog::Errorf("获取: 接待单 %s 发生错误：%s", *opened, fresh.ok() ? "" : fresh.ErrorText());
    return Box(address, kPromptWarning, {fresh.ok() ? kServerFault : fresh.ErrorText()});
  }
  operate.Receive = getReceiveInfoByReceive(fresh->front());
  auto reply = Box(address, kPromptSwipe, {gofmt::Sprintf("【手牌%s】开单成功", band->ShowID), "刷领班卡操作.."},
                   {{"取消", kKeyCancel}}, 15);
  AddVoice(reply, kVoiceSuccess);
  operate.SetWorkerUseExpired(kKeyWaitMinister, seconds(16));
  saveOperate(operate);
  // Sent after the context holds the new bill and is saved, and only when the bill was both opened
  // and read back.
  sendSmartTask(kTaskOpenBill, operate);
  return reply;
}

}  // namespace

void LogeRule::handbrandReceiveReminderBox(uint8_t, int value, SmartOperate& operate) {
  // A key pressed after the context moved on to another step is ignored without a reply, so an old
  // box cannot start anything.
  if (operate.WorkKeyValue != kKeyBoxOpen) return;
  switch (value) {
    case kBoxOpenBill: SynBatchMessage = OpenHandBrandBill(*this, operate); return;
    case kKeyChangeRoom:
      if (!operate.Room) {
        SynBatchMessage = MissingContextBox(Address);
        return;
      }
      processChangeRoom(operate.Room->ID, operate.Room->ShowID, operate);
      return;
    // The customer chose to go on although a technician is arranged. The bill is already in the
    // context, so only a foreman's card is awaited.
    case kBoxArranged:
      SynBatchMessage = Box(Address, kPromptSwipe, {"刷领班卡操作.."}, {{"取消", kKeyCancel}}, 15);
      operate.SetWorkerUseExpired(kKeyWaitMinister, seconds(16));
      saveOperate(operate);
      return;
    case kBoxDestine:
      SynBatchMessage = Box(Address, kPromptSwipe, {"处理预约请刷领班卡授权.."}, {{"取消", kKeyCancel}}, 15);
      // The wristband is kept as business data as well as on the card, where the reservation step
      // can find it under kValueHandBrand.
      if (operate.Card && operate.Card->HandBrand) operate.AppendBusiness(kValueHandBrand, *operate.Card->HandBrand);
      operate.SetWorkerUseExpired(kKeyDestineAuthorise, seconds(16));
      saveOperate(operate);
      return;
    case kKeyTransfer: processReceiveTransfer(operate); return;
    default: return;
  }
}

}  // namespace vdr::work
