// A staff card at a room-family terminal: first what the terminal waits for (the
// continuation of the context's key value), else the area passage or the card type's flow.
#include <cmath>

#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "vodaderav/data/parameters.h"
#include "pkg/setup/setup.h"
#include "vodaderav/service/operating_dto.h"
#include "vodaderav/service/room.h"
#include "vodaderav/business/receive.h"
#include "vodaderav/business/worker_dto.h"
#include "vodaderav/events/events.h"
#include "vodaderav/work/helpers/lookups.h"
#include "vodaderav/work/helpers/open_receive.h"
#include "vodaderav/work/helpers/select_lists.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/rules/smart_room_control.h"
#include "vodaderav/work/rules/smart_work.h"
#include "vodaderav/work/rules/smart_boxes.h"
#include "vodaderav/work/rules/smart_key_values.h"

namespace vdr::work {
namespace {

using std::chrono::seconds;

// The two number box kinds sent in this file: the job number box follows a swipe in the
// find-technician wait, the room number box follows a foreman's swipe at an area terminal.
constexpr uint8_t kNumberBoxJobNumber = 2;
constexpr uint8_t kNumberBoxRoomNumber = 3;
// Key code placed on 确认 of the transfer question; the request that the key confirms is stored in
// the context before the question is shown.
constexpr uint8_t kKeyTransferConfirm = 149;
constexpr uint8_t kKeyChangeRoomOpen = 1;  // 确认 of the "是否开单？" question
constexpr int64_t kVoiceCallEnded = 20;

bool IsFloorManager(const Worker& w) { return w.CardType == kCardFloorManager; }
// Gives 0 for a context without a card, so the continuations can compare card types without a null
// check of their own.
int ContextCardType(const SmartOperate& op) { return op.Card ? op.Card->CardType : 0; }


}  // namespace

// Does nothing unless the configuration turns the log on. An empty remark selects the format
// without the bracketed part, so the line doesn't end in an empty pair of brackets.
void ShowLog(const OperateLogDTO& log) {
  if (!setup::Config.ShowLog) return;
  const std::string text =
      log.Remark.empty()
          ? gofmt::Sprintf("设备: %d  设备操作: %s  操作人:%s", log.Address, log.Type, log.Operate)
          : gofmt::Sprintf("设备: %d  设备操作: %s  操作人:%s  [%s]", log.Address, log.Type, log.Operate, log.Remark);
  events::PublishAndPrintLog(0, text);
}

// A swipe is first offered to the saved context of this address. If the continuation returns true,
// the swipe is used up and the context stays as the continuation left it; if it returns false, the
// context is removed and the card is handled as a fresh one, in the room that context named.
void LogeRule::workerReadCard(std::shared_ptr<Worker> worker, const std::string&) {
  std::shared_ptr<service::RoomInfo> room;
  if (auto operate = getOperate(Address)) {
    // Taken before the context can be removed below, because the fresh handling still needs the
    // room.
    room = operate->Room;
    if (operate->CheckExpired() && workerReadCardExistsOperate(worker, *operate)) return;
    removeOperate(Address);
  }
  // The find-technician context carries no room: the terminal's own room then.
  if (!room) room = checkRoom(Smart.RoomID, Address);
  // All the flows below work on a room, so a null one ends the swipe here; this line sets no
  // answer of its own.
  if (!room) return;

  // An area terminal doesn't reach the card type switch further down. It must be linked to a room
  // type first, otherwise the staff member gets a warning and no context is created.
  if (Smart.Type == kKindArea) {
    if (Smart.RoomTypeID.empty()) {
      SynBatchMessage = Box(Address, kPromptWarning, {"区域设备未设置关联类型"});
      return;
    }
    dealWithPassageway(worker, room);
    return;
  }
  switch (worker->CardType) {
    case kCardFloorManager: ministerReadCard(worker, room); break;
    case kCardTechnician: artificerReadCard(worker, room); break;
    case kCardCleaner: dustManReadCard(worker, room); break;
    case kCardTeaServer: teaReadCard(worker, room); break;
    case kCardSmallItem: pedicureReadCard(worker, room); break;
    default: break;
  }
}

// At an area terminal the room isn't known from the device, so a foreman is asked to type its
// number, while technicians and small item cards share one flow.
void LogeRule::dealWithPassageway(std::shared_ptr<Worker> worker, std::shared_ptr<service::RoomInfo> room) {
  switch (worker->CardType) {
    case kCardFloorManager: {
      auto operate = GetOperate(Address, room, initWorkerCard(worker));
      // The context waits 16 seconds for the room number. It is saved before the number box goes
      // out, so that a quick reply already finds it.
      operate.SetWorkerUseExpired(kKeyAreaRoomNumber, seconds(16));
      saveOperate(operate);
      send::InitUsnSend(Address).SendNumberBox(kNumberBoxRoomNumber);
      return;
    }
    case kCardTechnician:
    case kCardSmallItem: dealWithArtificerCard(worker, room); return;
    default: return;  // cleaners and tea servers have nothing to do here
  }
}

// Chooses the continuation by the key value the context waits for. True means the card was
// consumed; false, also given for a key value not listed here, makes workerReadCard drop the
// context and start over with the same card.
bool LogeRule::workerReadCardExistsOperate(std::shared_ptr<Worker> worker, SmartOperate& operate) {
  switch (operate.WorkKeyValue) {
    case kKeyMain: return taskWorkerReadCardSelectMenu(worker, operate);
    case kKeyChangeRoomAuthorise: return taskWorkerReadCardChangeRoomForHandbrand(worker, operate);
    case kKeyEndClockAuthorise: return taskWorkerReadCardAllowArtificerEndClockByMinister(worker, operate);
    case kKeyAddClockAuthorise: return taskWorkerReadCardAddClock(worker, operate);
    case kKeyOpenBillAuthorise:
      // Opening the bill is a foreman's decision: any other card is handled afresh.
      if (!IsFloorManager(*worker)) return false;
      // The wristband comes from the card kept in the context, not from the foreman's card just
      // swiped; a context without a card passes a null wristband.
      SynBatchMessage = openReceive(Address, worker, "", "", operate.Card ? operate.Card->HandBrand : nullptr, operate);
      return true;
    case kKeyWaitMinister: return taskWorkerReadCardWaitReadMinisterCard(worker, operate);
    case kKeyCancelCall: return taskReadCardCancelCall(worker, operate);
    case kKeyDestineAuthorise: return taskWorkerReadCardDealWithDestine(worker, operate);
    case kKeyFindWorker: return taskWorkerReadCardSelectWorker(worker, operate);
    case kKeyTransferAuthorise: return taskWorkerReadCardHandbrandReceiveTransfer(worker, operate);
    default: return false;
  }
}

// Puts the device back to screen 0 and returns false on purpose, so the same swipe then runs
// through the normal flow of its card type.
bool LogeRule::taskWorkerReadCardSelectMenu(std::shared_ptr<Worker>, SmartOperate&) {
  send::InitUsnSend(Address).SendSufaceToDevice(0);
  return false;
}

// Neither the card nor its holder matters here: the waiting context is dropped and the device is
// asked for a job number instead. Returning true stops the card from also starting its own flow.
bool LogeRule::taskWorkerReadCardSelectWorker(std::shared_ptr<Worker>, SmartOperate&) {
  removeOperate(Address);
  send::InitUsnSend(Address).SendNumberBox(kNumberBoxJobNumber);
  return true;
}

// Ends the room's call in the name of the swiped worker. The four outcomes (query failed, no call,
// cancel failed, cancelled) each set one box, and all of them then drop the context, so a failed
// cancel isn't continued by the next card.
bool LogeRule::taskReadCardCancelCall(std::shared_ptr<Worker> worker, SmartOperate& operate) {
  if (!operate.Room) {
    SynBatchMessage = MissingContextBox(Address);
    removeOperate(Address);
    return true;
  }
  const std::string roomID = operate.Room->ID;
  business::ReceiveBusiness calls{worker->ArchivesID};
  // The call state is read first so that a room without a call gets its own message instead of a
  // cancel request.
  auto open = calls.GetK7RoomCallState(roomID, "");
  if (!open.ok()) {
    SynBatchMessage = Box(Address, kPromptWarning, {"取消呼叫时发生错误", open.ErrorText()});
  } else if (open->empty()) {
    SynBatchMessage = Box(Address, kPromptWarning, {"房间没有进行呼叫,不需要取消!", ""});
  } else if (auto st = calls.CancelK7RoomCall(roomID, "", worker->ArchivesID); !st.ok()) {
    SynBatchMessage = Box(Address, kPromptWarning, {"取消呼叫时发生错误", st.ErrorText()});
  } else {
    SynBatchMessage = Box(Address, kPromptInfo, {"", "房间呼叫已结束!"});
    AddVoice(*SynBatchMessage, kVoiceCallEnded);
    // Room control is added to the success answer alone, and just when the room yields a control
    // value.
    if (auto control = checkRoomSmartControl(roomID, kRoomControlCurrent)) {
      SynBatchMessage->IsSendSmartControl = true;
      SynBatchMessage->SmartControl = *control;
    }
  }
  removeOperate(Address);
  return true;
}

// The authorising half of moving a wristband's bill into this room's bill. It moves nothing
// itself: it checks the foreman and the stored bill, asks for confirmation and saves the request
// that processReceiveTransfer sends later.
bool LogeRule::taskWorkerReadCardHandbrandReceiveTransfer(std::shared_ptr<Worker> worker, SmartOperate& operate) {
  if (ContextCardType(operate) != kCardHandBrand) return false;
  if (!IsFloorManager(*worker)) {
    SynBatchMessage = Box(Address, kPromptWarning, {"转房授权失败！", "请刷接待卡/领班卡"});
    removeOperate(Address);
    return true;
  }
  auto req = operate.TakeOutBusinessAs<service::ReceiveTransferReq>(kValueTransferReq);
  auto bill = operate.TakeOutBusinessAs<business::ReceiveDTO>(kValueReceive);
  // A bill changed since the wristband asked (id or version) is not transferred.
  if (!req || !bill || req->OldReceive.ID != bill->ID || req->OldReceive.Version != bill->Version) {
    SynBatchMessage = MissingContextBox(Address);
    removeOperate(Address);
    return true;
  }
  // From here the context waits for a button of the box, no longer for a card.
  operate.WorkKeyValue = kKeyBoxOpen;
  // The amount is rounded to whole yuan by adding one half and taking the floor: 128.5 becomes 129
  // and 128.4 becomes 128.
  std::vector<std::string> rows{
      gofmt::Sprintf("【手牌%s】共消费:%f元", bill->HandbrandShowID, std::floor(bill->ConsumeMoney + 0.5))};
  if (!bill->Memorandum.empty()) rows.push_back("备注:" + bill->Memorandum);
  rows.push_back(gofmt::Sprintf("确定转入【房间%s】的订单吗?", operate.Room ? operate.Room->ShowID : ""));
  SynBatchMessage = Box(Address, kPromptSwipe, rows, {{"取消", 127}, {"确认", kKeyTransferConfirm}});
  // The request carries the foreman who allowed the transfer. It must be put back into the context
  // after this change and before saving, or the later step would send it without that user.
  req->UserID = worker->ID;
  operate.AppendBusiness(kValueTransferReq, *req);
  saveOperate(operate);
  return true;
}

// Lets a staff card authorise a wristband's room change; which card types may do so is a shop
// setting. A refused card ends the wait, so the wristband has to start again.
bool LogeRule::taskWorkerReadCardChangeRoomForHandbrand(std::shared_ptr<Worker> worker, SmartOperate& operate) {
  if (ContextCardType(operate) != kCardHandBrand) return false;
  const int t = worker->CardType;
  bool allowed = false;
  std::string refusal = "无效卡";
  // With setting 2, a technician's card is refused with the text asking for a reception or foreman
  // card. A setting outside 1 to 3 leaves the defaults, which refuse every card as 无效卡.
  switch (data::ShopParameter()->Int("AllowTypeForChangedHandbrand")) {
    case 1: allowed = t == kCardTechnician || t == kCardSmallItem; refusal = "请刷技师卡"; break;
    case 2: allowed = t == kCardFloorManager; refusal = "请刷接待卡/领班卡"; break;
    case 3:
      allowed = t == kCardFloorManager || t == kCardTechnician || t == kCardSmallItem;
      refusal = "请刷员工卡授权";
      break;
    default: break;
  }
  if (!allowed) {
    SynBatchMessage = Box(Address, kPromptWarning, {"转房授权失败！", refusal});
    removeOperate(Address);
    return true;
  }
  auto bill = operate.TakeOutBusinessAs<business::ReceiveDTO>(kValueReceive);
  if (!bill) {
    SynBatchMessage = MissingContextBox(Address);
    return true;
  }
  // The context keeps its wristband card and gains the authorising worker on it, set before the
  // menu is built and the context saved.
  operate.Card->Worker = worker;
  SynBatchMessage = createHandBrandChangeRoomMenu(*bill, operate);
  saveOperate(operate);
  return true;
}

// A foreman's swipe releases the extra clock a technician asked for. The context still holds the
// technician's card, so the clock is added for that context and the foreman merely authorises it.
bool LogeRule::taskWorkerReadCardAddClock(std::shared_ptr<Worker> worker, SmartOperate& operate) {
  if (ContextCardType(operate) != kCardTechnician) return false;
  if (!IsFloorManager(*worker)) {
    SynBatchMessage = Box(Address, kPromptWarning, {"加钟授权失败！", "请刷接待卡/领班卡"});
    removeOperate(Address);
    return true;
  }
  auto command = operate.TakeOutBusinessAs<business::AddClockGoodsCommand>(kValueAddClockGoods);
  if (!command) {
    SynBatchMessage = MissingContextBox(Address);
    return true;
  }
  // The stored command is removed before it is carried out, so this context can't release the same
  // extra clock a second time.
  operate.DelBusiness(kValueAddClockGoods);
  addClock(command->GoodsId, command->GoodsName, command->StartTimes, command->Amount, operate);
  return true;
}

// Early clock end needs a foreman's card that also has right 0. A foreman without the right gets a
// refusal but still consumes the swipe, while another card type is treated as a fresh one.
bool LogeRule::taskWorkerReadCardAllowArtificerEndClockByMinister(std::shared_ptr<Worker> worker,
                                                                   SmartOperate& operate) {
  if (!IsFloorManager(*worker)) return false;
  if (HasRight(*worker, 0))
    artificerOffClock(operate, 1);
  else
    SynBatchMessage = Box(Address, kPromptWarning, {"没有授权下钟权限", kToTheDesk});
  return true;
}

// Turns a wristband's context into a foreman's one while keeping its bill, so the foreman's menu
// works on the bill the guest's wristband opened. Without a foreman's card, a wristband context
// and a bill, the swipe is handled afresh.
bool LogeRule::taskWorkerReadCardWaitReadMinisterCard(std::shared_ptr<Worker> worker, SmartOperate& operate) {
  if (!IsFloorManager(*worker) || ContextCardType(operate) != kCardHandBrand || !operate.Receive) return false;
  operate.WorkKeyValue = kKeyMain;
  // A new record replaces the wristband's card instead of being edited in place, so nothing but
  // the worker and the card type is filled in.
  auto card = std::make_shared<CardInfo>();
  card->Worker = worker;
  card->CardType = kCardFloorManager;
  operate.Card = card;
  saveOperate(operate);
  SynBatchMessage = DisplayWorkerCardEnable(Address, kCardFloorManager);
  return true;
}

// Checks the foreman's right 9 and then decides what the booking leads to. Shops without
// wristbands go straight to the open-bill question; otherwise the wristband's bills decide: none
// asks the same question, one offers the room change menu, several send the guest to the desk.
bool LogeRule::taskWorkerReadCardDealWithDestine(std::shared_ptr<Worker> worker, SmartOperate& operate) {
  if (!IsFloorManager(*worker)) {
    SynBatchMessage = Box(Address, kPromptWarning, {"", "非领班卡,无权处理预约!"});
    return false;
  }
  if (!HasRight(*worker, 9)) {
    SynBatchMessage = Box(Address, kPromptWarning, {"", "您没有处理预约权限,请前台处理!"});
    return true;
  }
  const std::vector<BoxKey> keys{{"取消", 127}, {"确认", kKeyChangeRoomOpen}};
  if (data::ShopParameter()->Int("IsUseHandbrand") == 0) {
    // The context must wait for the box's buttons before it is saved, otherwise the answer to the
    // question would meet the old authorisation state.
    operate.WorkKeyValue = kKeyBoxOpen;
    SynBatchMessage = Box(Address, kPromptInfo,
                          {gofmt::Sprintf("房间: %s 开单时间: %s", operate.Room ? operate.Room->ShowID : "",
                                          NowHourMinute()),
                           "是否开单？"},
                          keys);
    saveOperate(operate);
    return true;
  }
  auto band = operate.TakeOutBusinessAs<HandBrand>(kValueHandBrand);
  if (!band) {
    SynBatchMessage = MissingContextBox(Address);
    return false;
  }
  // The lookup goes by the wristband's ID, as the second argument tells the query, not by a bill
  // or room ID.
  auto bills = business::ReceiveBusiness{worker->ArchivesID}.GetReceive(band->ID, "HandBrandId");
  if (!bills.ok()) {
    SynBatchMessage = Box(Address, kPromptWarning, {bills.ErrorText()});
    return false;
  }
  if (bills->size() == 1) {
    SynBatchMessage = createHandBrandChangeRoomMenu(bills->front(), operate);
    saveOperate(operate);
    return true;
  }
  if (bills->empty()) {
    operate.WorkKeyValue = kKeyBoxOpen;
    SynBatchMessage = Box(
        Address, kPromptInfo,
        {gofmt::Sprintf("客人手牌: %s 开单时间: %s", band->ShowID, NowHourMinute()), "是否开单？"}, keys);
    saveOperate(operate);
    return true;
  }
  SynBatchMessage = Box(Address, kPromptWarning, {"手牌内有多个接待单,请到前台处理!"});
  return false;
}

}  // namespace vdr::work
