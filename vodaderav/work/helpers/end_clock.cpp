/*
 * Takes a worker from the card read at a running clock to the end of that clock and on to the next
 * job. The first step stores the bill reference and the clock in the operation and answers a box
 * whose buttons carry key values; ending the clock later relies on that stored context. Ending
 * calls the cloud first and looks for the next job after that, joining both into one result box.
 * Shop parameters decide who may end a clock early, at which terminals, and where a new job is
 * queued automatically.
 */
#include "vodaderav/work/helpers/end_clock.h"

#include <cmath>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/utils/utils.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/data/worker.h"
#include "vodaderav/service/room.h"
#include "vodaderav/business/goods_time.h"
#include "vodaderav/business/worker.h"
#include "vodaderav/work/helpers/clock_pickers.h"
#include "vodaderav/send/voice.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/rules/smart_work.h"
#include "vodaderav/work/rules/smart_boxes.h"

namespace vdr::work {

namespace {

constexpr uint8_t kClockKeyEnd = 40;
constexpr uint8_t kClockKeyMenu = 41;
constexpr uint8_t kClockKeyCancel = 127;

bool IsClockRoomKind(int64_t kind) { return kind == kKindClockRoom || kind == kKindClockRoom2; }


// The parameter holds a comma-separated list of headship ids. Posts in it may end clocks at any
// terminal and get their next job queued whatever the terminal kind.
bool InOnlyOneHeadShip(const std::string& headshipID) {
  return utils::CheckHaveSubString(data::ShopParameter()->Text("WorkerOnlyOneHeadShipIds"), headshipID, ",");
}

}  // namespace

send::SynBatchMessage artificerReadCardOffClockMsg(const business::WorkerClockDetailRes& clock, const Worker& worker,
                                                   SmartOperate& operate) {
  // These three assignments are what processClock and the key handling work from later; without
  // the bill reference and the clock, a single end answers the missing-context box.
  operate.Receive = getReceiveInfo(clock);
  operate.ClockInfo = std::make_shared<WorkerClockInfo>(ClockInfoOf(clock));
  operate.WorkKeyValue = 1;
  const uint8_t address = operate.Address;

  const int m = static_cast<int>(business::GetGoodsRemainingMinutes(
      clock.GoodsID, static_cast<float>(clock.GoodsStartTimes), static_cast<float>(clock.Amount),
      static_cast<float>(clock.ConsumeDelay), clock.StartDatetime));
  // Fractions are cut off, so 0.9 minutes left counts as 0 and, like a negative rest, gives the
  // plain confirmation without checking any permission.
  if (m < 1)
    return Box(address, kPromptConfirm, {"     您确定要下钟吗?", "----更多操作按[菜单]按钮----"},
               {{"菜单", kClockKeyMenu}, {"确认", kClockKeyEnd}});

  const auto shop = data::ShopParameter();
  const bool byMinister = shop->Flag("IsAllowArtificerEndClockByMinister");
  const int shortest = shop->Int("ShortestInterval");
  const bool isAllow = shop->Flag("IsCanMandatoryEnd") || (shop->Flag("IsAllowNamedWorkerEndClock") && clock.IsNamed == 1);
  // With ShortestInterval 10 and ending allowed, 8 minutes left may be ended and 11 may not. With
  // 0 there is no limit in minutes, and ending is allowed unless the foreman rule is switched on.
  const bool isCanEnd = isAllow && (shortest > 0 ? m <= shortest : !byMinister);

  const bool passage = operate.Room && operate.Room->RoomTypeID == kPassageRoomType;
  std::vector<std::string> rows;
  if (passage) rows.push_back(gofmt::Sprintf("房间【%s】", operate.Room->ShowID));
  rows.push_back(gofmt::Sprintf("【%s】剩余时间:%d", clock.GoodsName, m));

  send::SynBatchMessage reply;
  // The worker's own right 0 overrides the shop's settings, including the minute limit.
  if (isCanEnd || HasRight(worker, 0)) {
    rows.push_back("确定要下钟吗？");
    rows.push_back("----更多操作按【菜单】按钮----");
    reply = Box(address, kPromptInfo, rows, {{"菜单", kClockKeyMenu}, {"确认", kClockKeyEnd}});
  } else if (byMinister) {
    // The key value expires by itself, so a foreman's card counts as approval only for a short
    // time after this box.
    operate.SetWorkerUseExpired(13, std::chrono::seconds(16));
    // Stands in for the missing room row, so the box has four rows with or without a passage room.
    if (!passage) rows.push_back("");
    rows.push_back("-----    更多操作按【菜单】 ----");
    rows.push_back("----- 刷【领班卡】可授权下钟----");
    reply = Box(address, kPromptInfo, rows, {{"菜单", kClockKeyMenu}, {"取消", kClockKeyCancel}}, 15);
  } else {
    rows.push_back("----更多操作按【确认】按钮----");
    // The button reads as a confirmation but carries the menu key, so pressing it on a refusal
    // does not end the clock.
    reply = Box(address, kPromptWarning, rows, {{"确认", kClockKeyMenu}});
  }
  AddVoice(reply, kVoiceMinutesLeft, {send::kVoiceParamNumber}, {std::to_string(m)});
  return reply;
}

bool checkOffClockPlace(uint8_t address, int sSmartType, const std::string& aHeadShipID) {
  // Comes before the terminal kind is looked at, so these posts are never sent a refusal.
  if (InOnlyOneHeadShip(aHeadShipID)) return true;
  const int place = data::ShopParameter()->Int("ArtificerEndClockPlace");
  switch (sSmartType) {
    case 2:
    case kKindRoom:
    case kKindRoom7:
    case kKindKeypad:
    case kKindRoom13:
      // A setting outside 0 to 2 matches neither this test nor the one for the other terminals, so
      // both groups are then refused.
      if (place == 0 || place == 2) return true;
      SendBoxNow(address, kPromptWarning, {"不允许在房间下钟", "要下钟请回技师房"});
      return false;
    case kKindArea:
      return true;
    default:
      if (place == 1 || place == 2) return true;
      SendBoxNow(address, kPromptWarning, {"请您到房间内下钟"});
      return false;
  }
}

std::pair<send::SynBatchMessage, bool> processClock(const data::Smart& smart, SmartOperate& operate, int mode) {
  const uint8_t address = operate.Address;
  // A wristband or no card at all gives an empty worker, whose blank archive id then goes into the
  // calls below.
  const Worker worker = operate.Card && operate.Card->Worker ? *operate.Card->Worker : Worker{};
  const business::WorkerBusiness workers{worker.ArchivesID};
  const std::string roomId = operate.Room ? operate.Room->ID : "";

  std::vector<std::string> rows;
  // The batch end needs just the room, not the bill or clock of the context. Mode 9 without a room
  // falls through to the single end and is passed on as the mode there.
  if (mode == 9 && !roomId.empty()) {
    auto st = workers.BatchEndClock(roomId);
    if (!st.ok()) return {Box(address, kPromptWarning, {"批量下钟发生错误", st.ErrorText()}), false};
    rows = {"批量下钟成功! ", "本房所有项目已结束."};
  } else {
    if (!operate.Receive || !operate.ClockInfo) return {MissingContextBox(address), false};
    auto st = workers.ModifyClock(operate.Receive->ReceiveID, operate.ClockInfo->ConsumeWorkerID, mode);
    if (!st.ok()) return {Box(address, kPromptWarning, {"下钟发生错误", st.ErrorText()}), false};
    rows = {gofmt::Sprintf("下钟成功【%s】", operate.ClockInfo->GoodsName)};
  }

  // Asked after the end has gone through, so the clock just ended should no longer be offered as
  // the next job. An error in this lookup just adds a row; the flag stays true because the clock
  // is already ended.
  auto next = getNextWork(worker.ArchivesID, static_cast<int>(smart.Type), roomId, worker);
  rows.insert(rows.end(), next.Rows.begin(), next.Rows.end());
  const bool clockRoom = IsClockRoomKind(smart.Type);
  rows.push_back(clockRoom ? "查询请按【菜单】" : "加钟请按【菜单】");

  auto reply = Box(address, kPromptInfo, rows, {{"菜单", kClockKeyMenu}});
  // The reply carries one voice: the call to the next job takes precedence over the announcement
  // that the clock ended, and clock room terminals get no ended announcement.
  if (next.Voice) {
    reply.Voice = next.Voice;
    reply.IsSendVoice = true;
  } else if (!clockRoom) {
    AddVoice(reply, kVoiceClockEnded, {send::kVoiceParamChars}, {data::GetShowIDByWorker(worker.ID)});
  }
  return {reply, true};
}

NextWork getNextWork(const std::string& aWorkerId, int sSmartType, const std::string& aRoomId,
                     const Worker& oprateWorker) {
  const business::WorkerBusiness workers{oprateWorker.ArchivesID};
  // Decided by the operator's card type, not by comparing ids. It switches the text to a direct
  // address and adds the voice; other operators read the worker's number instead.
  const bool self = oprateWorker.CardType == kCardTechnician || oprateWorker.CardType == kCardSmallItem;
  auto pending = workers.GetWorkerFirstPendingClock(aWorkerId, aRoomId);
  NextWork out;
  if (pending.Code == 400) {
    out.Rows = {"获取任务错误:" + pending.Text};
    out.Code = 400;
    return out;
  }
  if (pending.Code == 200) {
    const auto& c = pending.Value;
    const std::string kind = c.IsNamed == 1 ? "点钟" : "排钟";
    if (self) {
      out.Rows.push_back(gofmt::Sprintf("请您到%s房间", c.RoomShowID));
      out.Voice = send::GetSound(c.IsNamed == 1 ? kVoiceGoNamedClock : kVoiceGoQueueClock, {send::kVoiceParamChars},
                                 {c.RoomShowID});
    } else {
      out.Rows.push_back(gofmt::Sprintf("请%s到%s房间", c.WorkerShowID, c.RoomShowID));
    }
    out.Rows.push_back(gofmt::Sprintf("%s做%s", kind, c.GoodsName));
    out.Code = 200;
    return out;
  }
  // Only 300, no pending clock, goes on to automatic queuing; any other code leaves with empty
  // rows and the default code 300.
  if (pending.Code != 300) return out;

  const int queueType = data::ShopParameter()->Int("AutoWorkerQueueType");
  // These operators get a new job at any terminal. For others the terminal kind decides:
  // AutoWorkerQueueType 0 queues at room terminals, 1 at the remaining kinds, 2 at both, while
  // area terminals queue regardless.
  bool automatic = oprateWorker.CardType == kCardFloorManager || oprateWorker.CardType == kCardSmallItem ||
                   InOnlyOneHeadShip(oprateWorker.HeadshipID);
  if (!automatic) {
    if (sSmartType == kKindArea)
      automatic = true;
    else if (sSmartType == kKindRoom || sSmartType == kKindRoom7 || sSmartType == kKindRoom13)
      automatic = queueType == 0 || queueType == 2;
    else
      automatic = queueType == 1 || queueType == 2;
  }
  if (!automatic) return out;

  auto next = workers.AutoNextWork(aWorkerId);
  if (!next.ok()) {
    out.Rows = {"自动预排发生错误:" + next.ErrorText()};
    out.Code = 400;
    return out;
  }
  // A successful call without a worker number means nothing was queued; the code stays 300 and no
  // row is added.
  if (next->WorkerShowID.empty()) return out;
  const std::string who = self ? "您" : next->WorkerShowID;
  if (self) out.Voice = send::GetSound(kVoiceGoQueueClock, {send::kVoiceParamChars}, {next->RoomShowID});
  out.Rows.push_back(next->HandbrandShowID.empty()
                         ? gofmt::Sprintf("请%s到%s房间 ", who, next->RoomShowID)
                         : gofmt::Sprintf("请%s到%s房间 手牌%s", who, next->RoomShowID, next->HandbrandShowID));
  out.Rows.push_back(gofmt::Sprintf("排钟做%s", next->GoodsName));
  out.Code = 200;
  return out;
}

}  // namespace vdr::work
