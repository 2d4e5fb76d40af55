// The technician's card at a room terminal: what the technician's job is now, the
// technician's dialog keys and the technician's cleaning of the room.
#include <cmath>

#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/utils/utils.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/business/goods_time.h"
#include "vodaderav/business/worker.h"
#include "vodaderav/work/helpers/clock_pickers.h"
#include "vodaderav/work/helpers/end_clock.h"
#include "vodaderav/work/helpers/select_lists.h"
#include "vodaderav/send/voice.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/rules/smart_room_control.h"
#include "vodaderav/work/rules/smart_work.h"
#include "vodaderav/work/staff/staff_card_steps.h"
#include "vodaderav/work/rules/smart_boxes.h"
#include "vodaderav/work/rules/smart_key_values.h"

namespace vdr::work {
namespace {

using namespace staff;
using business::WorkerClockDetailRes;

// Values of the BathRoomOnClockType setting: 0 lists the room's wristbands to pick from, 1 asks
// for the guest's wristband to be swiped.
constexpr int kBathOnClockList = 0;
constexpr int kBathOnClockSwipe = 1;

// Gives the two rows shared by both "running elsewhere" boxes; the caller appends the last row,
// which says either to go there or to swipe for authorisation.
std::vector<std::string> RunningElsewhereRows(const WorkerClockDetailRes& c) {
  return {gofmt::Sprintf("房间 %s 项目【%s】", c.RoomShowID, c.GoodsName),
          gofmt::Sprintf("剩余%d分钟下钟", RemainingMinutes(c))};
}

std::string GoFirstRow(const WorkerClockDetailRes& c) { return gofmt::Sprintf("请您先到%s房间下钟", c.RoomShowID); }

void AddGoToRoomVoice(send::SynBatchMessage& reply, const WorkerClockDetailRes& c) {
  AddVoice(reply, c.IsNamed == 1 ? kVoiceGoNamedClock : kVoiceGoQueueClock, {send::kVoiceParamChars}, {c.RoomShowID});
}

}  // namespace

// The order of the checks decides the reply: a clock running here is offered for ending, one
// running elsewhere blocks a start here, the first pending clock is started if it is in this room,
// a guest waiting elsewhere sends the technician there, and an ended clock here opens the menu. If
// none of these applies, readCardGetNextWork looks for other work.
void LogeRule::artificerReadCard(std::shared_ptr<Worker> worker, std::shared_ptr<service::RoomInfo> room) {
  auto clocks = QueryClocks(*worker);
  if (!clocks.ok()) {
    SynBatchMessage = Box(Address, kPromptWarning, {clocks.ErrorText()});
    return;
  }
  if (clocks->empty()) return readCardGetNextWork(worker, room);

  // A clock running elsewhere comes before one waiting here.
  auto [first, here] = getWorkerFirstPendingClock(*clocks, room->ID);
  if (here) {
    if (IsRunningClock(*here)) return artificerReadCardOffClock(*here, worker, room);
    // The clock here is still waiting at this point, so a running one elsewhere must be ended
    // first. With a clock running in 201 and one waiting in 305, a card read in 305 answers "go to
    // 201" and starts nothing.
    if (first->RoomID != here->RoomID && IsRunningClock(*first)) {
      auto rows = RunningElsewhereRows(*first);
      rows.push_back(GoFirstRow(*first));
      SynBatchMessage = Box(Address, kPromptWarning, rows);
      return;
    }
    // A clock is started here only when it is the technician's first pending one. If another comes
    // before it, control falls through to the checks below, which send the technician to that
    // clock's room.
    if (first->ID == here->ID) {
      if (Smart.Type == kKindRoom13) return artificerBathRoomOnClock(*here, worker, room);
      return artificerReadCardOnClock(*here, worker, room);
    }
  }
  if (first && IsRunningClock(*first)) {
    auto rows = RunningElsewhereRows(*first);
    // With this setting on, the clock can be ended from here after a further swipe: the context
    // takes the other room's bill and clock but keeps this terminal's room, and waits 11 seconds
    // under kKeyEndClockAuthorise.
    if (data::ShopParameter()->Flag("IsCanEndClockByOtherRoom")) {
      rows.push_back("刷卡授权下钟");
      auto operate = StaffContext(Address, room, worker);
      FillFromClock(operate, *first);
      operate.SetWorkerUseExpired(kKeyEndClockAuthorise, std::chrono::seconds(11));
      saveOperate(operate);
      // The second key has no caption and sends 255 (cancel).
      SynBatchMessage = Box(Address, kPromptSwipe, rows, {{"确认", 0}, {"", kKeyCleared}});
      return;
    }
    rows.push_back(GoFirstRow(*first));
    SynBatchMessage = Box(Address, kPromptWarning, rows);
    return;
  }
  auto [ended, inRoom] = getWorkerEndClock(*clocks, room->ID);
  if (first) {
    auto rows = getWorkerClockMsg(*first, 2);
    auto [waited, ok] = utils::DateBetweenMinutes(first->EnterDatetime);
    // Whole minutes, cut down: 7.9 shows as 7. If the enter time gives no valid difference, the
    // row shows 0 and the box still goes out.
    rows.push_back(gofmt::Sprintf("贵宾已经等待%d分钟", ok ? static_cast<int>(std::trunc(waited)) : 0));
    // The rows speak of the waiting clock, but the saved context holds the one that ended in this
    // room, so the menu key acts on the guest just served.
    if (ended) {
      rows.push_back("可按[菜单]按钮继续操作");
      SynBatchMessage = Box(Address, kPromptWarning, rows, {{"菜单", kKeyMenu}});
      auto operate = StaffContext(Address, room, worker);
      FillFromClock(operate, *ended);
      saveOperate(operate);
    } else {
      SynBatchMessage = Box(Address, kPromptWarning, rows);
    }
    // The voice is added to the box set in either branch above, so a reply must exist before this
    // line.
    AddGoToRoomVoice(*SynBatchMessage, *first);
    return;
  }
  // Clocks exist, but none is pending and none ended in this room, so the card is treated as if
  // the list were empty.
  if (!ended) return readCardGetNextWork(worker, room);
  auto operate = StaffContext(Address, room, worker);
  FillFromClock(operate, *ended);
  saveOperate(operate);
  // The menu is optional: when none comes back, the reply stays as it was, though the context is
  // already saved.
  if (auto menu = DisplayWorkerCardEnable(Address, worker->CardType)) SynBatchMessage = *menu;
}

// Works without a terminal room: the room parameter is ignored, and ClockRoom makes one from the
// chosen clock. A running clock is offered for ending before a first one is started, and if the
// helper returns neither, no reply is set.
void LogeRule::dealWithArtificerCard(std::shared_ptr<Worker> worker, std::shared_ptr<service::RoomInfo>) {
  auto clocks = QueryClocks(*worker);
  if (!clocks.ok()) {
    SynBatchMessage = Box(Address, kPromptWarning, {clocks.ErrorText()});
    return;
  }
  if (clocks->empty()) {
    SynBatchMessage = Box(Address, kPromptWarning, {gofmt::Sprintf("【工号%s】钟房没有安排", ShownJobNumber(worker->ID))});
    return;
  }
  auto [first, running] = getWorkerFirstClockAndCurClock(*clocks);
  if (running) return artificerReadCardOffClock(*running, worker, ClockRoom(*running));
  if (first) return artificerReadCardOnClock(*first, worker, ClockRoom(*first));
}

void LogeRule::artificerReadCardOffClock(const WorkerClockDetailRes& clock, std::shared_ptr<Worker> worker,
                                         std::shared_ptr<service::RoomInfo> room) {
  auto operate = StaffContext(Address, room, worker);
  // At an area terminal the context's room is given the passage type, and the message is built
  // from that changed context.
  if (Smart.Type == kKindArea && operate.Room) {
    // A private copy: the room record may be the registry's.
    operate.Room = std::make_shared<service::RoomInfo>(*operate.Room);
    operate.Room->RoomTypeID = kPassageRoomType;
  }
  SynBatchMessage = artificerReadCardOffClockMsg(clock, *worker, operate);
  saveOperate(operate);
}

// Reading the card is itself the start: ModifyClock runs without a confirming key. Items listed in
// DefaultQueueGoodsID are the exception, as they get a screen first and the clock is left
// unstarted here.
void LogeRule::artificerReadCardOnClock(const WorkerClockDetailRes& clock, std::shared_ptr<Worker> worker,
                                        std::shared_ptr<service::RoomInfo> room) {
  auto operate = StaffContext(Address, room, worker);
  FillFromClock(operate, clock);
  // The setting is a comma-separated list of item ids. With "12,15", a clock for item 15 takes
  // this branch and its context waits under kKeyQueueItemStarted.
  if (utils::CheckHaveSubString(data::ShopParameter()->Text("DefaultQueueGoodsID"), clock.GoodsID, ",")) {
    operate.WorkKeyValue = kKeyQueueItemStarted;
    saveOperate(operate);
    SynBatchMessage = DisplayOhterSurface(Address, kScreenQueueItem);
    return;
  }
  auto st = business::WorkerBusiness{worker->ArchivesID}.ModifyClock(clock.ReceiveID, clock.ID, business::kClockStart);
  operate.WorkKeyValue = kKeyBoxOpen;
  // A failed start returns before saveOperate, so the context built here is dropped and no start
  // task is sent.
  if (!st.ok()) {
    SynBatchMessage = Box(Address, kPromptWarning, {"起钟发生错误", st.ErrorText()});
    return;
  }
  // The clock was read before ModifyClock started it, so its own StartDatetime can't be used; the
  // present time stands in as the start and gives the full length of the item.
  const int minutes = static_cast<int>(business::GetGoodsRemainingMinutes(
      clock.GoodsID, static_cast<float>(clock.GoodsStartTimes), static_cast<float>(clock.Amount),
      static_cast<float>(clock.ConsumeDelay), utils::DateTimeText(clock::Now())));
  const std::string job = ShownJobNumber(clock.WorkerShowID);
  const bool band = !clock.HandbrandShowID.empty();
  std::vector<std::string> rows{
      band ? gofmt::Sprintf("【房间 %s】【手牌 %s】", clock.RoomShowID, clock.HandbrandShowID)
           : gofmt::Sprintf("【房间 %s】", clock.RoomShowID),
      gofmt::Sprintf("%s 起钟成功 %s", job, clock.IsNamed == 1 ? "点钟" : "排钟"),
      gofmt::Sprintf("%s 时长:%d", clock.GoodsName, minutes), "----更多操作按【菜单】按钮----"};
  SynBatchMessage = Box(Address, kPromptInfo, rows, {{"菜单", kKeyMenu}});
  // The parameter kinds and the values must match in number and order: three with a wristband, two
  // without. A change to one list needs the same change to the other.
  if (band)
    AddVoice(*SynBatchMessage, kVoiceClockStartedWithBand,
             {send::kVoiceParamChars, send::kVoiceParamChars, send::kVoiceParamNumber},
             {job, clock.HandbrandShowID, std::to_string(minutes)});
  else
    AddVoice(*SynBatchMessage, kVoiceClockStarted, {send::kVoiceParamChars, send::kVoiceParamNumber},
             {job, std::to_string(minutes)});
  saveOperate(operate);
  // Sent only after a successful start, and with the context that has just been saved.
  sendSmartTask(kTaskClockStart, operate);
}

// Starts nothing by itself. In a bath room the clock must first be tied to one of the guests'
// wristbands, so the clock is stored in the context and the technician is asked to pick or swipe
// one.
void LogeRule::artificerBathRoomOnClock(const WorkerClockDetailRes& clock, std::shared_ptr<Worker> worker,
                                        std::shared_ptr<service::RoomInfo> room) {
  auto operate = StaffContext(Address, room, worker);
  auto bills = RoomBills(room->ID, worker->ArchivesID);
  if (!bills.ok()) {
    SynBatchMessage = Box(Address, kPromptWarning, {bills.ErrorText()});
    return;
  }
  // The choice has 11 seconds. The key and the clock are put in before the pick list is built,
  // because getSelectHandBrandMsg is handed this context.
  operate.SetWorkerUseExpired(kKeyBathHandBrandPick, std::chrono::seconds(11));
  operate.AppendBusiness(kValueWorkerClockDetail, clock);
  if (bills->empty()) {
    SynBatchMessage = Box(Address, kPromptWarning, {"房间未开单！请检查"});
  } else {
    switch (data::ShopParameter()->Int("BathRoomOnClockType")) {
      case kBathOnClockList: SynBatchMessage = getSelectHandBrandMsg(kKeyBathHandBrandPick, operate); break;
      case kBathOnClockSwipe:
        SynBatchMessage = Box(Address, kPromptSwipe, {"              技师起钟", "", "", "请刷客人手牌继续操作..."},
                              {{"确认", kKeyEnd}});
        break;
      default: break;
    }
  }
  saveOperate(operate);
}

// Turns the result of getNextWork into a box: 200 is an info box with an optional voice, 400 a
// warning. With any other code there is no work, and the technician is told so or, if the shop
// allows it, offered the cleaning of the room.
void LogeRule::readCardGetNextWork(std::shared_ptr<Worker> worker, std::shared_ptr<service::RoomInfo> room) {
  auto next = getNextWork(worker->ArchivesID, static_cast<int>(Smart.Type), room->ID, *worker);
  if (next.Code == 200) {
    SynBatchMessage = Box(Address, kPromptInfo, next.Rows);
    if (next.Voice) {
      // The voice and its flag are set together, since the box was built without either.
      SynBatchMessage->Voice = next.Voice;
      SynBatchMessage->IsSendVoice = true;
    }
    return;
  }
  if (next.Code == 400) {
    SynBatchMessage = Box(Address, kPromptWarning, next.Rows);
    return;
  }
  const std::string none = gofmt::Sprintf("【工号%s】钟房没有安排", ShownJobNumber(worker->ID));
  if (!data::ShopParameter()->Flag("IsArtificerCanCleanRoom")) {
    SynBatchMessage = Box(Address, kPromptWarning, {none});
    return;
  }
  auto operate = StaffContext(Address, room, worker);
  // artificerReceiveReminderBox drops kKeyStartCleaning unless the stored context is at
  // kKeyBoxOpen, so without this line the confirm key would do nothing.
  operate.WorkKeyValue = kKeyBoxOpen;
  saveOperate(operate);
  SynBatchMessage = Box(Address, kPromptSwipe, {none, "房间打扫，请按确定"},
                        {{"取消", kKeyCancel}, {"确定", kKeyStartCleaning}});
}

// The two menu keys work in any state; the others need a context at kKeyBoxOpen. kKeyMenu also
// moves the context to kKeyMain, so a later key from the old box is ignored, while kKeyCardMenu
// only shows the menu and leaves the state alone.
void LogeRule::artificerReceiveReminderBox(int value, SmartOperate& operate) {
  auto worker = ContextWorker(operate);
  if (value == kKeyMenu) {
    operate.WorkKeyValue = kKeyMain;
    saveOperate(operate);
    if (auto menu = DisplayWorkerCardEnable(Address, kCardTechnician)) SynBatchMessage = *menu;
    return;
  }
  if (value == kKeyCardMenu) {
    if (auto menu = DisplayWorkerCardEnable(Address, kCardTechnician)) SynBatchMessage = *menu;
    return;
  }
  // The shared keys are tried first, and true means the key has been dealt with. Ending a clock
  // comes last and needs both a worker in the context and a place that checkOffClockPlace accepts.
  if (operate.WorkKeyValue != kKeyBoxOpen || artificerSharedBoxKey(value, operate)) return;
  if (value == kKeyEndClock && worker && checkOffClockPlace(Address, static_cast<int>(Smart.Type), worker->HeadshipID))
    artificerOffClock(operate, business::kClockEnd);
}

bool LogeRule::artificerSharedBoxKey(int value, SmartOperate& operate) {
  switch (value) {
    case kKeyBindMember: bandingClientToReceive(operate); return true;
    case kKeyStartCleaning: artificerRoomDepurate(operate); return true;
    case kKeyBooking:
    case kKeyDispatch:
    case kKeyChangeNamed: confirmStaffReminder(value, operate); return true;
    case kKeyRoomStates: jumpToRoomState(operate); return true;
    case kKeyResetRoom: resetRoomWithRight(operate); return true;
    default: return false;
  }
}

// Cleans the room of the context, not one named by the key, so both a worker and a room must be
// present. The reply is sent whatever the state is; a state below 1 merely leaves out the room
// control.
void LogeRule::artificerRoomDepurate(SmartOperate& operate) {
  auto worker = ContextWorker(operate);
  if (!worker || !operate.Room) {
    SynBatchMessage = MissingContextBox(Address);
    return;
  }
  auto [reply, state] = processRoomDepurate(*worker, *operate.Room);
  SynBatchMessage = reply;
  if (state < 1) return;
  if (auto control = checkRoomSmartControl(operate.Room->ID, state)) {
    // The flag and the control go out with the same reply, and neither is set when
    // checkRoomSmartControl returns nothing.
    SynBatchMessage->IsSendSmartControl = true;
    SynBatchMessage->SmartControl = control;
  }
}

void LogeRule::resetRoomWithRight(SmartOperate& operate) {
  auto worker = ContextWorker(operate);
  // A context without a worker gets the same refusal as a worker who lacks right 0.
  if (!worker || !HasRight(*worker, 0)) {
    SynBatchMessage = Box(Address, kPromptWarning, {"没有清房权限", kToTheDesk});
    return;
  }
  roomStatusReset(operate, false);
}

}  // namespace vdr::work
