// The customer wristband at a room-family terminal: it continues a staff operation waiting
// for it, opens a bill on an area terminal for the chosen room, or is checked and, by its
// bills and the shop's parameters, offered a bill here, verified for a foreman's card,
// moved into this room or transferred into the room's own bill. Also the bath-area clock
// start for the wristband a technician's chosen clock waits for.
#include <cmath>

#include "pkg/common/common.h"
#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/utils/utils.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/data/worker.h"
#include "vodaderav/service/operating_dto.h"
#include "vodaderav/service/room.h"
#include "vodaderav/business/calls_members.h"
#include "vodaderav/business/goods_time.h"
#include "vodaderav/business/receive.h"
#include "vodaderav/business/rooms.h"
#include "vodaderav/business/worker.h"
#include "vodaderav/business/worker_dto.h"
#include "vodaderav/work/helpers/clock_pickers.h"
#include "vodaderav/work/helpers/lookups.h"
#include "vodaderav/work/helpers/open_receive.h"
#include "vodaderav/work/rules/smart_rule_tables.h"
#include "vodaderav/work/helpers/select_lists.h"
#include "vodaderav/send/voice.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/rules/smart_boxes.h"
#include "vodaderav/work/rules/smart_key_values.h"
#include "vodaderav/work/wristband/wristband_steps.h"

namespace vdr::work {
namespace {

using std::chrono::seconds;

constexpr uint8_t kWristbandKeyMenu = 41;
// Shown when the clock's item is only a queue placeholder. BindBathClock leaves a reply that
// already jumps to another screen alone.
constexpr uint8_t kScreenQueueItem = 11;
constexpr int kHandBrandOneBillPerRoom = 1;
constexpr int kHandBrandTransferMode = 3;
constexpr int kDestineByRoom = 5;
// Key under which the context holds the clock the technician chose; bathRoomReadCardOnClock takes
// it out again.
const char* const kWorkerClockDetail = "worker-clock-detail";

// The parameter selects the mode: 0 refuses wristbands, 1 keeps a room to one bill, and 3
// transfers the wristband's items instead of opening bills. Other values take the ordinary path
// without the one-bill check.
int UseHandBrand() { return data::ShopParameter()->Int("IsUseHandbrand"); }
bool Flag(const char* name) { return data::ShopParameter()->Flag(name); }
// Hall, area and keypad terminals may hold several wristband bills in one room.
bool ManyBillsPerRoom(int64_t kind) { return kind == kKindRoom7 || kind == kKindArea || kind == kKindKeypad; }

SmartOperate HandBrandContext(uint8_t address, std::shared_ptr<service::RoomInfo> room,
                              std::shared_ptr<HandBrand> band) {
  // The wristband becomes the context's card. OpenHandBrandBill later reads it from
  // Card->HandBrand, so a context built without this could not open a bill.
  return GetOperate(address, std::move(room), initHandBrandCard(std::move(band)));
}

send::SynBatchMessage SwipeForemanBox(uint8_t address, const std::string& first) {
  return Box(address, kPromptSwipe, {first, "刷领班卡操作.."}, {{"取消", kKeyCancel}}, 15);
}

// The room's reservations; an unreadable list counts as none.
std::vector<business::DestineInfoDTO> RoomDestines(const std::string& roomID) {
  auto list = business::DestineOrderBusiness{}.GetDestineInfo(kDestineByRoom, roomID);
  return list.ok() ? *list : std::vector<business::DestineInfoDTO>{};
}

send::SynBatchMessage DestineBox(uint8_t address, const service::RoomInfo& room,
                                 const business::DestineInfoDTO& first) {
  // The process key is only accepted while the context's work value is kKeyBoxOpen, so callers set
  // that value and append the reservations before saving.
  return Box(address, kPromptWarning,
             {gofmt::Sprintf("【房间%s】 已预约", room.ShowID), gofmt::Sprintf("姓名:%s", first.Name),
              gofmt::Sprintf("时间:%s", first.StartDateTime), "是否处理预约?"},
             {{"否", kKeyCancel}, {"处理", kBoxDestine}});
}

// "YYYY-MM-DD hh:mm:ss" of the local time now.
std::string LocalNowText() {
  // tm_year counts from 1900 and tm_mon from 0, so tm_year 124 with tm_mon 0 prints as 2024-01.
  const std::tm tm = clock::LocalTm(clock::Now());
  return gofmt::Sprintf("%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                        tm.tm_min, tm.tm_sec);
}

}  // namespace

// --- entry -----------------------------------------------------------------------------------
void LogeRule::otherReadCard(const std::string& cardId) {
  // Entry for a swiped customer card. A usable waiting operation gets the card first; if it
  // declines, its context is removed and the card is handled as a customer's. Room and work value
  // are copied out beforehand, because the second part still needs them after the removal.
  std::shared_ptr<service::RoomInfo> room;
  int value = 0;
  if (auto operate = getOperate(Address)) {
    room = operate->Room;
    value = operate->WorkKeyValue;
    // CheckExpired is true while the context is usable. When the step handles the card, the
    // context stays as that step left it.
    if (operate->CheckExpired() && otherReadCardExistsOperate(cardId, *operate)) return;
    removeOperate(Address);
  }
  // A context without a room (find technician) leaves the wristband the terminal's room.
  if (!room) room = checkRoom(Smart.RoomID, Address);
  // Without a room there is nothing to open, verify or move, so the swipe ends here.
  if (!room) return;
  if (value == kKeyAreaWaitHandBrand && Smart.Type == kKindArea)
    processInvoiceRoomByExpenseCard(room, cardId);
  else
    handbrandReadCard(room, cardId);
}

// Chooses the step by what the stored context waits for. False, whether from a step or for a work
// value not listed, makes otherReadCard remove the context and start over with the wristband.
bool LogeRule::otherReadCardExistsOperate(const std::string& cardId, SmartOperate& operate) {
  switch (operate.WorkKeyValue) {
    case kKeyWaitHandBrand:
    case kKeyHandBrandPick: return taskReadCardSwingHandbrandCardDirectLogin(cardId, operate);
    case kKeyKeypadHandBrand: return taskReadCardInputHandBrand(cardId, operate);
    case kKeyBathHandBrandPick: return taskReadCardBindHandBrandId(cardId, operate);
    case kKeySmallItemHandBrand: return taskBindHandBrandForOpenReceive(cardId, operate);
    default: return false;
  }
}

namespace {

// Checks A-C: the wristband when it may go on, else none with the refusal as the reply.
std::shared_ptr<HandBrand> CheckedHandBrand(LogeRule& rule, const std::string& cardId) {
  // The lookup comes first because the activation check needs the wristband's ID. Each null return
  // has set the reply, so callers just stop.
  auto band = getHandBrandInfo(cardId);
  if (!band) {
    rule.SynBatchMessage = UnregisteredCardBox(rule.Address, cardId);
    return nullptr;
  }
  if (UseHandBrand() == 0) {
    rule.SynBatchMessage = Box(rule.Address, kPromptWarning, {"系统设置:不允许使用手牌!"});
    return nullptr;
  }
  if (Flag("EnableHandBrandActivate")) {
    // A filled result is the refusal to show; an empty one lets the wristband pass.
    if (auto refusal = HandBrandActivationRefusal(rule.Address, band->ID)) {
      rule.SynBatchMessage = refusal;
      return nullptr;
    }
  }
  return band;
}

send::SynBatchMessage ManyBillsBox(uint8_t address, const HandBrand& band) {
  return Box(address, kPromptWarning, {gofmt::Sprintf("手牌%s存在多单", band.ShowID), "请到前台处理！"});
}

}  // namespace

// Sorts a checked wristband by its number of bills and the mode. Several bills are refused in any
// mode. In transfer mode a single bill with items is transferred, while no bill or an empty one is
// refused. In the other modes no bill leads to opening one, and a single bill is verified or
// moved.
void LogeRule::handbrandReadCard(std::shared_ptr<service::RoomInfo> room, const std::string& cardId) {
  auto band = CheckedHandBrand(*this, cardId);
  if (!band) return;
  auto bills = business::ReceiveBusiness{}.GetReceive(band->ID, "HandBrandId");
  if (!bills.ok()) {
    SynBatchMessage = Box(Address, kPromptWarning, {bills.ErrorText()});
    return;
  }
  const bool transferMode = UseHandBrand() == kHandBrandTransferMode;
  if (bills->size() > 1) {
    SynBatchMessage = ManyBillsBox(Address, *band);
  } else if (bills->empty()) {
    if (transferMode)
      SynBatchMessage = Box(Address, kPromptWarning,
                            {gofmt::Sprintf("手牌%s 没有开单", band->ShowID), "", "先在开牌处,进行发牌操作！"});
    else
      handbrandReadCardOpenReceive(band, room);
  } else if (!transferMode) {
    handbrandReadCardAfterOpenReceive(bills->front(), band, room);
  } else if (!bills->front().Consumes.empty()) {
    handbrandTransferReceive(bills->front(), band, room);
  } else {
    SynBatchMessage = Box(Address, kPromptWarning,
                          {gofmt::Sprintf("手牌%s 没有消费信息", band->ShowID), "", "无需进行转单操作"});
  }
}

// Handles a wristband awaited on an area terminal for a chosen room. An existing bill is treated
// as in handbrandReadCard, but a missing one is opened at once, without the confirm box.
void LogeRule::processInvoiceRoomByExpenseCard(std::shared_ptr<service::RoomInfo> room, const std::string& cardId) {
  auto band = CheckedHandBrand(*this, cardId);
  if (!band) return;
  const business::ReceiveBusiness receives{};
  auto bills = receives.GetReceive(band->ID, "HandBrandId");
  if (!bills.ok()) {
    SynBatchMessage = Box(Address, kPromptWarning, {kServerFault});
    return;
  }
  const bool transferMode = UseHandBrand() == kHandBrandTransferMode;
  if (bills->size() > 1) {
    SynBatchMessage = ManyBillsBox(Address, *band);
    return;
  }
  if (bills->size() == 1) {
    if (!transferMode)
      handbrandReadCardAfterOpenReceive(bills->front(), band, room);
    else if (!bills->front().Consumes.empty())
      handbrandTransferReceive(bills->front(), band, room);
    else
      SynBatchMessage = Box(Address, kPromptWarning,
                            {gofmt::Sprintf("手牌%s 没有消费信息", band->ShowID), "", "无需进行转单操作"});
    return;
  }
  if (transferMode) {
    SynBatchMessage = Box(Address, kPromptWarning,
                          {gofmt::Sprintf("手牌%s 没有开单", band->ShowID), "", "先在开牌处,进行发牌操作！"});
    return;
  }
  // Reached only with no bill and outside transfer mode, so this wristband cannot end up with a
  // second bill through this path.
  auto opened = receives.ProcessInvoiceRoom(room->ID, band->ID, "", "", "");
  if (!opened.ok()) {
    SynBatchMessage = Box(Address, kPromptWarning, {opened.ErrorText()});
    return;
  }
  // The opening call returns just an ID. If the bill cannot be read back, no context is stored and
  // the reply is the general server fault.
  auto fresh = ReadOpenedReceive(*opened);
  if (!fresh) {
    SynBatchMessage = Box(Address, kPromptWarning, {kServerFault});
    return;
  }
  auto operate = HandBrandContext(Address, room, band);
  operate.Receive = getReceiveInfoByReceive(*fresh);
  SynBatchMessage = SwipeForemanBox(Address, gofmt::Sprintf("【手牌%s】开单成功", band->ShowID));
  AddVoice(*SynBatchMessage, kVoiceSuccess);
  // The context waits 16 seconds, one more than the 15 given to the box, so the foreman's card is
  // still accepted at the box's last moment.
  operate.SetWorkerUseExpired(kKeyWaitMinister, seconds(16));
  saveOperate(operate);
}

// Decides whether a wristband without a bill may get one here. The checks run in order: room
// occupied, room reserved, room not cleaned. The first that applies gives the reply; if none does,
// the confirm box is offered or the customer is sent to the front desk. No bill is opened in this
// method.
void LogeRule::handbrandReadCardOpenReceive(std::shared_ptr<HandBrand> handbrand,
                                            std::shared_ptr<service::RoomInfo> room) {
  if (UseHandBrand() == kHandBrandOneBillPerRoom) {
    auto roomBills = business::ReceiveBusiness{}.GetReceive(room->ID, "RoomId");
    if (!roomBills.ok()) {
      SynBatchMessage = Box(Address, kPromptWarning, {roomBills.ErrorText()});
      return;
    }
    // In mode 1 one bill in the room blocks a second wristband, except on the terminal kinds that
    // may hold several.
    if (!roomBills->empty() && !ManyBillsPerRoom(Smart.Type)) {
      SynBatchMessage = Box(Address, kPromptWarning,
                            {gofmt::Sprintf("【房间%s】已有其它手牌开单", room->ShowID), "不能再用此手牌开单"});
      return;
    }
  }
  if (Flag("IsDestineCombineWorkerQueue")) {
    auto destines = RoomDestines(room->ID);
    // Only the first reservation is shown, but the whole list is stored for the step that
    // processes it. This return also skips the cleaning check below.
    if (!destines.empty()) {
      auto operate = HandBrandContext(Address, room, handbrand);
      operate.WorkKeyValue = kKeyBoxOpen;
      operate.AppendBusiness(kValueDestine, destines);
      SynBatchMessage = DestineBox(Address, *room, destines.front());
      saveOperate(operate);
      return;
    }
  }
  if (!Flag("IsAllowBillWithoutClear") && !ManyBillsPerRoom(Smart.Type)) {
    auto [state, st] = business::RoomsBusiness{}.GetRoomState(room->ID);
    if (!st.ok()) {
      SynBatchMessage = Box(Address, kPromptWarning, {st.ErrorText(), st.ErrorText()});
      return;
    }
    // This state means settled. The room has not been cleaned since, so a new bill is refused
    // unless the parameter allows it or the terminal kind is exempt.
    if (state == "已结账") {
      SynBatchMessage = Box(Address, kPromptWarning, {"房间未打扫,不允许开单!"});
      return;
    }
  }
  // Area terminals may always offer a bill at this point; other kinds need the shop parameter.
  if (Smart.Type == kKindArea || Flag("IsThermaeRoomOpenReceive")) {
    auto operate = HandBrandContext(Address, room, handbrand);
    // The confirm key goes to handbrandReceiveReminderBox, which opens the bill only under this
    // work value.
    operate.WorkKeyValue = kKeyBoxOpen;
    SynBatchMessage =
        Box(Address, kPromptWarning, {gofmt::Sprintf("【房间%s】 开单时间:%s", room->ShowID, NowHourMinute()), "确定要开单吗?"},
            {{"取消", kKeyCancel}, {"确认", kBoxOpenBill}});
    saveOperate(operate);
    return;
  }
  SynBatchMessage = Box(Address, kPromptWarning, {"手牌还未开单，请先到前台开单！"});
}

// Handles a wristband with exactly one bill. In the same room it is verified for a foreman's card;
// otherwise the bill may be moved here once the shop's rules, the room's bills and its
// reservations allow it.
void LogeRule::handbrandReadCardAfterOpenReceive(const business::ReceiveDTO& receive,
                                                 std::shared_ptr<HandBrand> handbrand,
                                                 std::shared_ptr<service::RoomInfo> room) {
  if (Flag("IsHandBrandOverTimeAwoke")) {
    // The check takes a list, so the single bill is wrapped in one. When the limit is exceeded,
    // its rows become the reply and nothing else happens.
    auto [rows, over] = checkHandBrandOverTime(data::ShopParameter()->Int("HandBrandOverTimeOut"), {receive});
    if (over) {
      SynBatchMessage = Box(Address, kPromptWarning, rows);
      return;
    }
  }
  if (receive.RoomID == room->ID) {
    auto operate = HandBrandContext(Address, room, handbrand);
    operate.Receive = getReceiveInfoByReceive(receive);
    // With a technician already on the bill the customer must confirm first, and the kBoxArranged
    // answer then asks for the foreman's card. Otherwise that card is awaited straight away.
    if (checkReceiveHaveConsumeWorkerByReceive(receive)) {
      operate.WorkKeyValue = kKeyBoxOpen;
      SynBatchMessage = Box(Address, kPromptWarning,
                            {gofmt::Sprintf("【手牌%s】已经安排技师", handbrand->ShowID), "是否继续操作?"},
                            {{"取消", kKeyCancel}, {"确认", kBoxArranged}});
    } else {
      SynBatchMessage = SwipeForemanBox(Address, gofmt::Sprintf("【手牌%s】验证成功", handbrand->ShowID));
      operate.SetWorkerUseExpired(kKeyWaitMinister, seconds(16));
    }
    saveOperate(operate);
    return;
  }
  // Another room, or none: a bill without a room may always come here.
  if (!Flag("IsSmartChangeRoom") && !receive.RoomID.empty()) {
    SynBatchMessage = Box(Address, kPromptWarning, {"系统不允许进行换房操作"});
    return;
  }
  // Built before the remaining checks but saved only together with a box that needs an answer, so
  // a refusal below stores nothing.
  auto operate = HandBrandContext(Address, room, handbrand);
  operate.Receive = getReceiveInfoByReceive(receive);
  if (UseHandBrand() == kHandBrandOneBillPerRoom) {
    auto roomBills = business::ReceiveBusiness{}.GetReceive(room->ID, "RoomId");
    if (!roomBills.ok()) {
      SynBatchMessage = Box(Address, kPromptWarning, {roomBills.ErrorText()});
      return;
    }
    // The target room must be empty in mode 1; this check makes no exception for terminal kinds.
    if (!roomBills->empty()) {
      SynBatchMessage = Box(Address, kPromptWarning, {"房间已有其他账单！"});
      return;
    }
  }
  if (Flag("IsDestineCombineWorkerQueue")) {
    auto destines = RoomDestines(room->ID);
    if (!destines.empty()) {
      operate.WorkKeyValue = kKeyBoxOpen;
      operate.AppendBusiness(kValueDestine, destines);
      SynBatchMessage = DestineBox(Address, *room, destines.front());
      saveOperate(operate);
      return;
    }
  }
  // A nonzero value demands an authorisation card before the move. The bill is stored in the
  // context because the later card swipe does not bring it along.
  if (data::ShopParameter()->Int("AllowTypeForChangedHandbrand") != 0) {
    operate.SetWorkerUseExpired(kKeyChangeRoomAuthorise, seconds(16));
    operate.AppendBusiness(kValueReceive, receive);
    SynBatchMessage = Box(Address, kPromptSwipe, {"转房请刷授权卡.."}, {{"确认", kKeyEnd}}, 15);
    saveOperate(operate);
    return;
  }
  SynBatchMessage = createHandBrandChangeRoomMenu(receive, operate);
  // Saved after the menu is built, since that call is handed the context and any change it makes
  // must be stored too.
  saveOperate(operate);
}

// Prepares moving the items of the wristband's bill into the room's bill. The request is complete
// here but is only kept in the context; the transfer itself waits for a foreman's card. Both
// callers pass only bills that have items.
void LogeRule::handbrandTransferReceive(const business::ReceiveDTO& receive, std::shared_ptr<HandBrand> handbrand,
                                        std::shared_ptr<service::RoomInfo> room) {
  auto roomBills = business::ReceiveBusiness{}.GetReceive(room->ID, "RoomId");
  if (!roomBills.ok()) {
    SynBatchMessage = Box(Address, kPromptWarning, {roomBills.ErrorText()});
    return;
  }
  // With several bills in the room the target would be ambiguous. One or none is accepted.
  if (roomBills->size() > 1) {
    SynBatchMessage = Box(Address, kPromptWarning,
                          {gofmt::Sprintf("房间%s 存在多笔接待单", room->ShowID), "", "无法转单操作，请到前台处理！"});
    return;
  }
  service::ReceiveTransferReq req;
  // Each bill is named by ID and version, as they were at the time of the swipe.
  req.OldReceive = {receive.ID, receive.Version};
  // If the room has no bill, NewReceive and HandBrandID keep their defaults. Otherwise HandBrandID
  // is the wristband of the room's bill, not the one just swiped.
  if (!roomBills->empty()) {
    req.NewReceive = {roomBills->front().ID, roomBills->front().Version};
    req.HandBrandID = roomBills->front().HandbrandID;
  }
  // Every item is listed, so the whole bill is transferred and not a selection.
  for (const auto& line : receive.Consumes) req.ConsumeIDs.push_back(line.ID);
  req.ShopID = common::CurShopID();
  req.RoomID = room->ID;

  auto operate = HandBrandContext(Address, room, handbrand);
  operate.AppendBusiness(kValueTransferReq, req);
  operate.AppendBusiness(kValueReceive, receive);
  operate.SetWorkerUseExpired(kKeyTransferAuthorise, seconds(16));
  SynBatchMessage = Box(Address, kPromptSwipe,
                        {gofmt::Sprintf("【手牌%s】账单转到【房间%s】", handbrand->ShowID, room->ShowID), "",
                         " 请刷领班卡继续.."},
                        {{"确认", kKeyEnd}}, 15);
  saveOperate(operate);
}

// Starts the clock the technician chose on the wristband's bill. An ordinary item starts at once
// in the cloud; a queue placeholder only stores the bill and wristband and moves to the item
// screen. BindBathClock calls this with the ID of the wristband's single bill.
void LogeRule::bathRoomReadCardOnClock(SmartOperate& operate, std::shared_ptr<HandBrand> handBrand,
                                       const std::string& receiveID) {
  // The detail is taken out of the context, so the contexts saved below no longer carry it; the
  // clock goes on in ClockInfo.
  auto clock = operate.TakeOutBusinessAs<business::WorkerClockDetailRes>(kWorkerClockDetail);
  if (!clock) {
    SynBatchMessage = MissingContextBox(Address);
    return;
  }
  operate.Receive = getReceiveInfo(*clock);
  operate.ClockInfo = std::make_shared<WorkerClockInfo>(ClockInfoOf(*clock));
  // The parameter is a comma-separated list of item IDs, matched against this clock's item.
  if (utils::CheckHaveSubString(data::ShopParameter()->Text("DefaultQueueGoodsID"), clock->GoodsID, ",")) {
    // A queue placeholder: the real item is chosen on screen 11 first.
    operate.WorkKeyValue = kKeyQueueItemStarted;
    // The bill data came from the clock, so its ID and wristband are replaced by those just swiped
    // or picked; the item step then works on the right bill.
    operate.Receive->ReceiveID = receiveID;
    operate.Receive->HandBrandID = handBrand->ID;
    operate.Receive->HandBrandShowID = handBrand->ShowID;
    saveOperate(operate);
    SynBatchMessage = DisplayOhterSurface(Address, kScreenQueueItem);
    return;
  }
  const std::string roomID = operate.Room ? operate.Room->ID : "";
  // Attaches the clock to the bill, room and wristband in one call. The room is sent empty if the
  // context has none.
  auto st = business::WorkerBusiness{OperatorOf(operate)}.ModifyClockByBathRoom(receiveID, clock->ID, roomID,
                                                                                 handBrand->ID);
  // On failure nothing is saved and no task is sent, so the stored context stays as it was before
  // the swipe.
  if (!st.ok()) {
    SynBatchMessage = Box(Address, kPromptWarning, {"起钟发生错误", st.ErrorText()});
    return;
  }
  // The remaining time is measured against the local time now and cut to whole minutes, so 59.8 is
  // shown and spoken as 59.
  const int minutes = static_cast<int>(std::trunc(business::GetGoodsRemainingMinutes(
      clock->GoodsID, static_cast<float>(clock->GoodsStartTimes), static_cast<float>(clock->Amount),
      static_cast<float>(clock->ConsumeDelay), LocalNowText())));
  const std::string jobNumber = data::GetShowIDByWorker(clock->WorkerShowID);
  std::vector<std::string> rows;
  int64_t voice = kVoiceClockStarted;
  // Types and texts are matched by position and must stay equal in length. Job number 12 with 60
  // minutes gives {"12", "60"}; with wristband 305 it becomes {"12", "305", "60"}, which needs the
  // other voice and a third type.
  std::vector<int64_t> types{send::kVoiceParamChars, send::kVoiceParamNumber};
  std::vector<std::string> texts{jobNumber, std::to_string(minutes)};
  if (!handBrand->ShowID.empty()) {
    rows.push_back(gofmt::Sprintf("【房间 %s】【手牌 %s】", clock->RoomShowID, handBrand->ShowID));
    voice = kVoiceClockStartedWithBand;
    types = {send::kVoiceParamChars, send::kVoiceParamChars, send::kVoiceParamNumber};
    texts = {jobNumber, handBrand->ShowID, std::to_string(minutes)};
  } else {
    rows.push_back(gofmt::Sprintf("【房间 %s】", clock->RoomShowID));
  }
  // IsNamed 1 marks a technician the customer asked for; other values are shown as assigned by
  // rotation.
  rows.push_back(gofmt::Sprintf("%s 起钟成功 %s", jobNumber, clock->IsNamed == 1 ? "点钟" : "排钟"));
  rows.push_back(gofmt::Sprintf("%s 时长:%d", clock->GoodsName, minutes));
  rows.push_back("----更多操作按【菜单】按钮----");
  operate.WorkKeyValue = kKeyBoxOpen;
  SynBatchMessage = Box(Address, kPromptInfo, rows, {{"菜单", kWristbandKeyMenu}});
  AddVoice(*SynBatchMessage, voice, types, texts);
  // Saved with the work value kKeyBoxOpen before the start task is sent, so the task is given the
  // same context the menu key will find.
  saveOperate(operate);
  sendSmartTask(kTaskClockStart, operate);
}

}  // namespace vdr::work
