// The small-item worker's card at a room terminal: like the technician's, with the keypad's
// wristband number, the shop's rules for ending small items, self-ordering and opening bills.
#include "qellib/common/gofmt/gofmt.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/business/worker.h"
#include "vodaderav/work/helpers/clock_pickers.h"
#include "vodaderav/work/helpers/end_clock.h"
#include "vodaderav/work/helpers/lookups.h"
#include "vodaderav/work/helpers/open_receive.h"
#include "vodaderav/work/helpers/select_lists.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/send/voice.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/rules/smart_work.h"
#include "vodaderav/work/staff/staff_card_steps.h"
#include "vodaderav/work/rules/smart_boxes.h"
#include "vodaderav/work/rules/smart_key_values.h"

namespace vdr::work {
namespace {

using namespace staff;
using business::WorkerClockDetailRes;

bool Flag(const char* name) { return data::ShopParameter()->Flag(name); }

std::vector<std::string> RunningElsewhereRows(const WorkerClockDetailRes& c) {
  return {gofmt::Sprintf("房间 %s 项目【%s】", c.RoomShowID, c.GoodsName),
          gofmt::Sprintf("剩余%d分钟下钟", RemainingMinutes(c))};
}

std::string GoFirstRow(const WorkerClockDetailRes& c) { return gofmt::Sprintf("请您先到%s房间下钟", c.RoomShowID); }

}  // namespace

void LogeRule::pedicureReadCard(std::shared_ptr<Worker> worker, std::shared_ptr<service::RoomInfo> room) {
  auto clocks = QueryClocks(*worker);
  if (!clocks.ok()) {
    SynBatchMessage = Box(Address, kPromptWarning, {clocks.ErrorText()});
    return;
  }
  auto [first, here] = getWorkerFirstPendingClock(*clocks, room->ID);
  if (Smart.Type == kKindKeypad) {
    // The keypad never ends a clock: it asks for the customer's wristband number.
    if (here && IsWaitingClock(*here)) return artificerReadCardOnClock(*here, worker, room);
    auto operate = StaffContext(Address, room, worker);
    operate.SetWorkerUseExpired(kKeyKeypadHandBrand, std::chrono::seconds(16));
    saveOperate(operate);
    send::InitUsnSend(Address).SendNumberBox(kNumberBoxHandBrand);
    return;
  }
  if (clocks->empty()) return pedicureReadCardNotWaiting(*clocks, worker, room);
  if (here) {
    if (IsRunningClock(*here)) return pedicureReadCardOffClock(*here, *clocks, worker, room);
    if (first->RoomID != here->RoomID && IsRunningClock(*first)) {
      auto rows = RunningElsewhereRows(*first);
      rows.push_back(GoFirstRow(*first));
      SynBatchMessage = Box(Address, kPromptWarning, rows);
      return;
    }
    // Also when the first clock waits in another room.
    return artificerReadCardOnClock(*here, worker, room);
  }
  if (!first) return pedicureReadCardNotWaiting(*clocks, worker, room);
  if (!IsRunningClock(*first)) return pedicureReadCardWithOtherRoomWaiting(*first, *clocks, worker, room);

  auto rows = RunningElsewhereRows(*first);
  // Where a clock with time left may not be ended by the worker, it may not be ended from
  // another room either.
  const bool endForbidden = Flag("IsPedicureCanMandatoryEnd") && RemainingMinutes(*first) >= 1;
  if (Flag("IsCanEndClockByOtherRoom") && !endForbidden) {
    rows.push_back("下钟请按【确定】按钮");
    auto operate = StaffContext(Address, room, worker);
    FillFromClock(operate, *first);
    operate.WorkKeyValue = kKeyBoxOpen;  // key 54 ends that clock
    saveOperate(operate);
    SynBatchMessage = Box(Address, kPromptSwipe, rows, {{"取消", 0}, {"确认", kKeyEndElsewhere}});
    return;
  }
  rows.push_back(GoFirstRow(*first));
  SynBatchMessage = Box(Address, kPromptWarning, rows);
}

void LogeRule::pedicureReadCardOffClock(const WorkerClockDetailRes& clock, const std::vector<WorkerClockDetailRes>& clocks,
                                        std::shared_ptr<Worker> worker, std::shared_ptr<service::RoomInfo> room) {
  auto operate = StaffContext(Address, room, worker);
  operate.WorkKeyValue = kKeyBoxOpen;
  FillFromClock(operate, clock);
  const int m = RemainingMinutes(clock);
  const bool timeUp = m < 1;
  const std::string left = gofmt::Sprintf("【%s】剩余时间:%d", clock.GoodsName, m);
  bool voice = !timeUp;
  if (Flag("IsPedicureCanMandatoryEnd")) {
    if (timeUp) {
      SynBatchMessage = Box(Address, kPromptConfirm, {"     您确定要下钟吗?", "----更多操作按[菜单]按钮----"},
                            {{"菜单", kKeyMenu}, {"确认", kKeyEndClock}});
    } else if (Flag("IsAllowArtificerEndClockByMinister")) {
      operate.SetWorkerUseExpired(kKeyEndClockAuthorise, std::chrono::seconds(16));
      SynBatchMessage = Box(Address, kPromptInfo,
                            {left, "", "-----    更多操作按【菜单】 ----", "----- 刷【领班卡】可授权下钟----"},
                            {{"菜单", kKeyMenu}, {"确认", kKeyCleared}}, 15);
    } else {
      SynBatchMessage = Box(Address, kPromptWarning, {left, "----更多操作按【确认】按钮----"}, {{"确认", kKeyMenu}});
    }
  } else if (const int open = getAllPendingUpClockAmount(clocks, room->ID); open > 1) {
    SynBatchMessage = Box(Address, kPromptWarning,
                          {gofmt::Sprintf("当前房间有%d个项目未完成", open), "按【确定】按钮，完成所有项目",
                           "----更多操作按[菜单]按钮----"},
                          {{"菜单", kKeyMenu}, {"确认", kKeyEndAll}});
    voice = false;
  } else {
    std::vector<std::string> rows;
    if (!timeUp) rows.push_back(left);
    rows.push_back("     您确定要下钟吗?");
    rows.push_back("----更多操作按[菜单]按钮----");
    SynBatchMessage = Box(Address, kPromptInfo, rows, {{"菜单", kKeyMenu}, {"确认", kKeyEndClock}});
  }
  if (voice) AddVoice(*SynBatchMessage, kVoiceMinutesLeft, {send::kVoiceParamNumber}, {std::to_string(m)});
  saveOperate(operate);
}

void LogeRule::pedicureReadCardNotWaiting(const std::vector<WorkerClockDetailRes>& clocks,
                                          std::shared_ptr<Worker> worker, std::shared_ptr<service::RoomInfo> room) {
  auto bills = RoomBills(room->ID, worker->ArchivesID);
  if (!bills.ok()) {
    SynBatchMessage = Box(Address, kPromptWarning, {bills.ErrorText()});
    return;
  }
  if (bills->empty()) {
    if (!Flag("IsPedicureOpenReceive")) return readCardGetNextWork(worker, room);
    auto next = getNextWork(worker->ArchivesID, static_cast<int>(Smart.Type), room->ID, *worker);
    if (next.Code == 200) {
      SynBatchMessage = Box(Address, kPromptInfo, next.Rows);
      if (next.Voice) {
        SynBatchMessage->Voice = next.Voice;
        SynBatchMessage->IsSendVoice = true;
      }
      return;
    }
    auto operate = StaffContext(Address, room, worker);
    operate.WorkKeyValue = kKeyBoxOpen;
    saveOperate(operate);
    SynBatchMessage = Box(Address, kPromptInfo,
                          {gofmt::Sprintf("【房间%s】没有开单!", room->ShowID),
                           gofmt::Sprintf(" 时间:%s 是否开单？", NowHourMinute())},
                          {{"取消", kKeyCancel}, {"确认", kKeySelfOpenBill}});
    return;
  }
  auto ended = getWorkerEndClock(clocks, room->ID).first;
  auto operate = StaffContext(Address, room, worker);
  if (!HasRight(*worker, 0)) {
    if (!ended) return readCardGetNextWork(worker, room);
    FillFromClock(operate, *ended);
    saveOperate(operate);
    if (auto menu = DisplayWorkerCardEnable(Address, kCardSmallItem)) SynBatchMessage = *menu;
    return;
  }
  if (bills->size() > 1) {
    SynBatchMessage = getSelectHandBrandMsg(kKeyHandBrandPick, operate);
  } else if (ended) {
    FillFromClock(operate, *ended);
    if (auto menu = DisplayWorkerCardEnable(Address, kCardSmallItem)) SynBatchMessage = *menu;
  } else {
    operate.Receive = getReceiveInfoByReceive(bills->front());
    SynBatchMessage = Box(Address, kPromptWarning,
                          {gofmt::Sprintf("【工号%s】钟房没有安排", ShownJobNumber(worker->ID)), "按【菜单】自助录单"},
                          {{"菜单", kKeyMenu}});
  }
  saveOperate(operate);
}

void LogeRule::pedicureReadCardWithOtherRoomWaiting(const WorkerClockDetailRes& next,
                                                    const std::vector<WorkerClockDetailRes>& clocks,
                                                    std::shared_ptr<Worker> worker,
                                                    std::shared_ptr<service::RoomInfo> room) {
  auto [rooms, waiting] = getWorkerAllWaitRooms(clocks);
  auto bills = RoomBills(room->ID, worker->ArchivesID);
  if (!bills.ok()) {
    SynBatchMessage = Box(Address, kPromptWarning, {bills.ErrorText()});
    return;
  }
  auto rows = getWorkerClockMsg(next, 1);
  if (!rooms.empty()) {
    rows.push_back(gofmt::Sprintf("您以下房间有安排 共%d人等", static_cast<int>(waiting)));
    rows.push_back(rooms);
  }
  std::vector<BoxKey> keys{{"确认", 0}};
  if (!bills->empty()) {
    auto ended = getWorkerEndClock(clocks, room->ID).first;
    auto operate = StaffContext(Address, room, worker);
    bool menu = false;
    if (HasRight(*worker, 0)) {
      menu = true;
      if (bills->size() > 1)
        operate.WorkKeyValue = kKeySmallItemRooms;
      else if (ended)
        FillFromClock(operate, *ended);
      else
        operate.Receive = getReceiveInfoByReceive(bills->front());
    } else if (ended) {
      menu = true;
      FillFromClock(operate, *ended);
    }
    if (menu) {
      rows.push_back("可按[菜单]按钮继续操作");
      keys = {{"菜单", kKeyMenu}};
      saveOperate(operate);
    }
  }
  SynBatchMessage = Box(Address, kPromptWarning, rows, keys);
  AddVoice(*SynBatchMessage, next.IsNamed == 1 ? kVoiceGoNamedClock : kVoiceGoQueueClock, {send::kVoiceParamChars},
           {next.RoomShowID});
}

void LogeRule::pedicureReceiveReminderBox(uint8_t, int value, SmartOperate& operate) {
  if (value == kKeyMenu) return pedicureMenu(operate);
  if (operate.WorkKeyValue != kKeyBoxOpen || artificerSharedBoxKey(value, operate)) return;
  switch (value) {
    case kKeyEndClock:
    case kKeyEndElsewhere: artificerOffClock(operate, business::kClockEnd); return;
    case kKeyEndAll: artificerOffClock(operate, business::kClockEndRoom); return;
    case kKeySelfOpenBill:
      if (data::ShopParameter()->Int("IsUseHandbrand") == 0) {
        SynBatchMessage = openReceive(Address, ContextWorker(operate), "", "", nullptr, operate);
        return;
      }
      operate.SetWorkerUseExpired(kKeySmallItemHandBrand, std::chrono::seconds(11));
      saveOperate(operate);
      SynBatchMessage = Box(Address, kPromptSwipe, {"", "", "请刷客人手牌继续开单..."}, {{"确认", kKeyEnd}});
      return;
    default: return;
  }
}

void LogeRule::pedicureMenu(SmartOperate& operate) {
  if (!operate.Room) {
    SynBatchMessage = MissingContextBox(Address);
    return;
  }
  auto bills = RoomBills(operate.Room->ID, OperatorOf(operate));
  if (!bills.ok()) {
    SynBatchMessage = Box(Address, kPromptWarning, {bills.ErrorText()});
    return;
  }
  if (Smart.Type == kKindKeypad || bills->size() < 2) {
    operate.WorkKeyValue = kKeyMain;
    if (auto menu = DisplayWorkerCardEnable(Address, kCardSmallItem)) SynBatchMessage = *menu;
  } else {
    SynBatchMessage = getSelectHandBrandMsg(kKeyHandBrandPick, operate);
  }
  saveOperate(operate);
}

}  // namespace vdr::work
