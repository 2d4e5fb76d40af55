// The clock room: technicians and small-item workers swipe to be sent to their next
// customer, to report back after a job, to end a running clock (where the shop allows it
// here) or, with nothing to do, to go out for a while; the attendance and overtime
// screens. Contexts here have no room; every cloud call is made inside the event.
#include "pkg/common/common.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/utils/utils.h"
#include "vodaderav/data/goods.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/data/worker.h"
#include "vodaderav/service/att.h"
#include "vodaderav/business/operating.h"
#include "vodaderav/business/worker.h"
#include "vodaderav/work/helpers/clock_pickers.h"
#include "vodaderav/send/voice.h"
#include "vodaderav/work/helpers/end_clock.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/rules/smart_work.h"
#include "vodaderav/work/rules/smart_boxes.h"
#include "vodaderav/work/rules/smart_key_values.h"

namespace vdr::work {
namespace {

// Turns a swipe into the worker's next step. workerReadCard first offers the swipe to an operation
// waiting for a foreman, then starts a new one. For technicians and small-item workers the clocks
// read from the cloud choose the path: a pending clock is ended or sent out, otherwise a finished
// one is reported back, and then the next work is looked up, with going out as the last resort.
// The methods leave their answer in SynBatchMessage and store the operation where a later key or
// card needs it. The outgoing, attendance and overtime methods take the worker from the card in
// that operation.
constexpr uint8_t kKeyOk = 0;
constexpr uint8_t kKeyMenu = 41;
constexpr uint8_t kKeyGoOut = 42;
constexpr uint8_t kKeyComeBack = 43;
constexpr uint8_t kRoomKeyCancel = 127;
constexpr const char* kMenuRow = "按【菜单】键操作查询功能";

const std::vector<BoxKey> kMenuOrCancel = {{"菜单", kKeyMenu}, {"取消", kRoomKeyCancel}};
const std::vector<BoxKey> kOk = {{"确认", kKeyOk}};


// The lookup goes by the worker's ID, while the business and attendance calls in this file take
// ArchivesID; the two must not be swapped.
std::string ShownJobNumber(const Worker& w) { return data::GetShowIDByWorker(w.ID); }

// Shared by procsNoTask, when going out is switched off, and createArtificerOutgoing, when it is
// not allowed, so both cases look the same to the worker.
send::SynBatchMessage NoArrangementBox(uint8_t address, const Worker& worker) {
  return Box(address, kPromptInfo, {gofmt::Sprintf("【工号%s】钟房没有安排", ShownJobNumber(worker)), kMenuRow},
             kMenuOrCancel);
}

send::SynBatchMessage FailedBox(uint8_t address, const std::string& action, const std::string& error) {
  return Box(address, kPromptWarning, {gofmt::Sprintf("%s:操作失败", action), "", error}, kOk);
}

// "HH:MM" of a local date-time text as written; 00:00 when it does not read.
std::string HourMinute(const std::string& text) {
  auto at = utils::ParseLocalDateTime(text);
  return at ? HourMinuteText(*at) : "00:00";
}

// Built anew for each call, so no client is held between events.
service::AttLogService Attendance() { return service::AttLogService{business::ShopClient()}; }

}  // namespace

// --- staff cards -----------------------------------------------------------------------------

void RespondRule::workerReadCard(std::shared_ptr<Worker> worker) {
  // The stored operation takes the swipe when CheckExpired returns true and the handler accepts
  // the card. The handler runs second because it may already end a clock. In the other cases the
  // operation is removed, so the swipe starts from nothing.
  if (auto stored = getOperate(Address)) {
    if (stored->CheckExpired() && workerReadCardExistsOperate(worker, *stored)) return;
    removeOperate(Address);
  }
  if (worker->CardType == kCardTechnician || worker->CardType == kCardSmallItem) {
    artificerAndPedicureReadCard(worker);
    return;
  }
  // Other card types need no look at clocks: the operation is stored with the card, and the screen
  // depends on the terminal's type.
  auto operate = GetOperate(Address, nullptr, initWorkerCard(worker));
  saveOperate(operate);
  SynBatchMessage = DisplayCardEnable(Address, Smart.Type);
}

bool RespondRule::workerReadCardExistsOperate(std::shared_ptr<Worker> worker, SmartOperate& operate) {
  // The result tells workerReadCard whether the swipe is used up. False is returned before
  // anything is changed, so the caller may drop the operation and treat the card as a new one.
  if (operate.WorkKeyValue != kKeyEndClockAuthorise) return false;
  // A wrong card still counts as handled: true keeps the waiting operation, so the foreman can
  // swipe after it. The foreman's card is not put into the operation, which keeps the card it was
  // stored with.
  if (worker->CardType != kCardFloorManager) {
    SynBatchMessage = Box(Address, kPromptWarning, {"请使用领班卡授权"}, kOk);
    return true;
  }
  // The foreman authorises with the right to end any clock, as at the room terminals.
  if (HasRight(*worker, 0))
    artificerOffClock(operate);
  else
    SynBatchMessage = Box(Address, kPromptWarning, {"没有授权下钟权限", kToTheDesk});
  return true;
}

void RespondRule::artificerAndPedicureReadCard(std::shared_ptr<Worker> worker) {
  const business::WorkerBusiness workers{worker->ArchivesID};
  // One reading of the clocks serves both searches below. If it fails, the error is shown and
  // nothing is stored, so the next swipe reads them again.
  auto clocks = workers.QueryClockDetail(worker->ArchivesID);
  if (!clocks.ok()) {
    SynBatchMessage = Box(Address, kPromptWarning, {clocks.ErrorText()}, kOk);
    return;
  }
  auto operate = GetOperate(Address, nullptr, initWorkerCard(worker));
  // The order of the searches is the priority: a pending clock comes before one to report back,
  // and new work is looked up when neither exists. A running clock goes to respondEndClock, one
  // not yet running to outClockRoom.
  if (auto first = getWorkerFirstPendingClock(clocks.value(), "").first) {
    if (IsRunningClock(*first))
      respondEndClock(*first, *worker, operate);
    else
      outClockRoom(*first, *worker, operate);
    return;
  }
  if (auto back = getWorkerBackData(clocks.value())) {
    backClockRoom(*back, *worker, operate);
    return;
  }
  // False means that no report back came before, so the success row is left out and a worker
  // without work may be offered going out.
  checkNextClock(false, *worker, operate);
}

// --- the worker's clocks -----------------------------------------------------------------------

void RespondRule::respondEndClock(const business::WorkerClockDetailRes& clock, const Worker& worker,
                                  SmartOperate& operate) {
  const auto shop = data::ShopParameter();
  const int place = shop->Int("ArtificerEndClockPlace");
  // The values 1 and 2 let the clock be ended here. With another value, 0 for example, the worker
  // is sent to the clock's room, and the operation is stored because the box offers the menu key.
  if (place != 1 && place != 2) {
    SynBatchMessage =
        Box(Address, kPromptInfo, {gofmt::Sprintf("请您先到【房间%s】下钟", clock.RoomShowID), kMenuRow}, kMenuOrCancel);
    saveOperate(operate);
    return;
  }
  // A queue placeholder item must first be confirmed in the room, or the bill cannot be paid.
  auto goods = data::GetGoodsTsInfo(clock.GoodsID);
  // The setting is a comma-separated list that is searched for the item's shown number. An item
  // missing from the goods data skips this check and goes on to the end-clock box.
  if (goods && utils::CheckHaveSubString(shop->Text("DefaultQueueGoodsID"), goods->GoodsShowID, ",")) {
    SynBatchMessage = Box(Address, kPromptWarning,
                          {gofmt::Sprintf("请您先到【房间%s】确定客人项目", clock.RoomShowID),
                           "项目没有确认，收银无法买单操作", "谢谢配合!"},
                          kOk);
    return;
  }
  SynBatchMessage = artificerReadCardOffClockMsg(clock, worker, operate);
  saveOperate(operate);
}

void RespondRule::outClockRoom(const business::WorkerClockDetailRes& clock, const Worker& worker,
                               SmartOperate& operate) {
  std::vector<std::string> rows;
  // An empty OutDatetime means the cloud has not yet recorded the going out. A second swipe for
  // the same clock therefore skips the call and the success row, and just shows the room again.
  if (clock.OutDatetime.empty()) {
    auto st = business::WorkerBusiness{worker.ArchivesID}.ModifyClock(clock.ReceiveID, clock.ID, business::kClockOut);
    if (!st.ok()) {
      SynBatchMessage = Box(Address, kPromptWarning, {"出钟发生错误", st.ErrorText(), "请刷卡重试"}, kOk);
      // No operation may stay behind after the failure: the box asks for another swipe, and that
      // one has to start from the beginning.
      removeOperate(Address);
      return;
    }
    rows.push_back("出钟成功!");
  }
  rows.push_back(
      gofmt::Sprintf("请您到%s房间, %s做%s", clock.RoomShowID, clock.IsNamed == 1 ? "点钟" : "排钟", clock.GoodsName));
  if (!clock.HandbrandShowID.empty()) rows.push_back(gofmt::Sprintf("您服务的贵宾手牌：%s", clock.HandbrandShowID));
  rows.push_back(kMenuRow);
  SynBatchMessage = Box(Address, kPromptInfo, rows, kMenuOrCancel);
  // AddVoice works on the box built just above, so it has to come after it. The room's shown
  // number is spoken as characters, and IsNamed picks the voice just as it picks the word in the
  // row.
  AddVoice(*SynBatchMessage, clock.IsNamed == 1 ? kVoiceGoNamedClock : kVoiceGoQueueClock, {send::kVoiceParamChars},
           {clock.RoomShowID});
  saveOperate(operate);
}

void RespondRule::backClockRoom(const business::WorkerClockDetailRes& clock, const Worker& worker,
                                SmartOperate& operate) {
  // The report back must succeed before the next work is looked up. After a failure nothing is
  // stored, and the next swipe reads the clocks again.
  auto st = business::WorkerBusiness{worker.ArchivesID}.ModifyClock(clock.ReceiveID, clock.ID, business::kClockBack);
  if (!st.ok()) {
    SynBatchMessage = Box(Address, kPromptWarning, {"回钟发生错误", st.ErrorText()}, kOk);
    return;
  }
  checkNextClock(true, worker, operate);
}

void RespondRule::checkNextClock(bool isBack, const Worker& worker, SmartOperate& operate) {
  std::vector<std::string> rows;
  if (isBack) rows.push_back("回钟成功!");
  auto next = getNextWork(worker.ArchivesID, static_cast<int>(Smart.Type), "", worker);
  // The rows keep a fixed order: the report back, what getNextWork says, then the menu hint.
  rows.insert(rows.end(), next.Rows.begin(), next.Rows.end());
  rows.push_back(kMenuRow);

  // Does nothing unless the worker has just reported back. The branch for code 200 leaves it out,
  // since the voice for the next work is used there.
  auto backVoice = [&](send::SynBatchMessage& reply) {
    if (isBack) AddVoice(reply, kVoiceBackInClockRoom);
  };
  if (next.Code == 200) {
    SynBatchMessage = Box(Address, kPromptInfo, rows, kMenuOrCancel);
    if (next.Voice) {
      SynBatchMessage->Voice = next.Voice;
      SynBatchMessage->IsSendVoice = true;
    }
  } else if (next.Code == 400) {
    // This box takes next.Rows instead of the collected rows, so the success row and the menu hint
    // are missing; after a report back the voice still confirms it.
    SynBatchMessage = Box(Address, kPromptWarning, next.Rows, kOk);
    backVoice(*SynBatchMessage);
  } else if (!isBack) {
    // procsNoTask sets the answer and stores the operation itself, hence the return before the
    // save at the end.
    procsNoTask(worker, operate);
    return;
  } else {
    // A worker who has just reported back is not asked about going out; he sees the success row
    // with the rows of the lookup. The question can come with his next swipe.
    SynBatchMessage = Box(Address, kPromptInfo, rows, kMenuOrCancel);
    backVoice(*SynBatchMessage);
  }
  saveOperate(operate);
}

void RespondRule::procsNoTask(const Worker& worker, SmartOperate& operate) {
  if (data::ShopParameter()->Flag("IsUseArtificerOutgoing")) {
    createArtificerOutgoing(worker, operate);
    return;
  }
  SynBatchMessage = NoArrangementBox(Address, worker);
  saveOperate(operate);
}

// --- going out ---------------------------------------------------------------------------------

void RespondRule::createArtificerOutgoing(const Worker& worker, SmartOperate& operate) {
  // An unreachable outgoing state counts as not allowed to go out.
  service::OutGoingStateRes state;
  if (auto asked = Attendance().GetWorkerOutgoingState(common::CurShopID(), worker.ArchivesID); asked.ok())
    state = asked.value();

  if (state.IsCanOut != 1) {
    SynBatchMessage = NoArrangementBox(Address, worker);
    saveOperate(operate);
    return;
  }
  // The period is shown when both ends are known: 12:00 and 13:00 give 外出时段:12:00--13:00. If one
  // is missing, the row stays in the box as an empty one.
  const std::string period =
      !state.OutTime.empty() && !state.OutTimeOff.empty() ? "外出时段:" + state.OutTime + "--" + state.OutTimeOff : "";
  const std::string job = ShownJobNumber(worker);
  if (state.IsOut == 1) {
    // The key value records which question is open and has to be set before the save at the end.
    // The confirm key differs too, kKeyComeBack here and kKeyGoOut in the other branch.
    operate.WorkKeyValue = kKeyComingBack;
    SynBatchMessage = Box(Address, kPromptInfo,
                          {gofmt::Sprintf("【工号%s】当前状态: 外出中？", job), "按【确定】键外出回来", period, kMenuRow},
                          {{"菜单", kKeyMenu}, {"确认", kKeyComeBack}});
  } else {
    operate.WorkKeyValue = kKeyGoingOut;
    SynBatchMessage = Box(Address, kPromptInfo,
                          {gofmt::Sprintf("【工号%s】 外出吗？", job), "按【确定】键外出", period, kMenuRow},
                          {{"菜单", kKeyMenu}, {"确认", kKeyGoOut}});
  }
  saveOperate(operate);
}

void RespondRule::processOutgoing(SmartOperate& operate, int mode) {
  // The mode that picks the wording is also sent to the attendance service: 1 goes out, 0 cancels.
  // Another mode gets the general wording and is sent as it is.
  const char* action = mode == 1 ? "外出" : mode == 0 ? "取消外出" : "员工外出考勤";
  auto worker = operate.Card ? operate.Card->Worker : nullptr;
  if (!worker) {
    SynBatchMessage = MissingContextBox(Address);
    return;
  }
  auto done = Attendance().AttOutgoing(common::CurShopID(), service::AttendanceReq{worker->ArchivesID, mode, ""});
  if (!done.ok()) {
    SynBatchMessage = FailedBox(Address, action, done.ErrorText());
    return;
  }
  SynBatchMessage = Box(
      Address, kPromptWarning,
      {gofmt::Sprintf("【工号: %s】", ShownJobNumber(*worker)) + "\u3000" + action + "成功"}, kOk);
}

// --- ending a clock ----------------------------------------------------------------------------

void RespondRule::artificerOffClock(SmartOperate& operate) {
  // The reply is shown in both cases, but a clock that has not ended must not be reported back.
  // The lines after the check rely on ended meaning that Receive and ClockInfo are set.
  auto [reply, ended] = processClock(Smart, operate, business::kClockEnd);
  SynBatchMessage = reply;
  if (!ended) return;
  // The report back runs under the card stored in the operation; without one the actor is empty.
  const std::string actor = operate.Card && operate.Card->Worker ? operate.Card->Worker->ArchivesID : "";
  auto st = business::WorkerBusiness{actor}.ModifyClock(operate.Receive->ReceiveID, operate.ClockInfo->ConsumeWorkerID,
                                                        business::kClockBack);
  // The clock has already ended, so a failed report back goes to the log and the reply of
  // processClock stays on the screen.
  if (!st.ok()) qellog::Errorf("自动回钟发生错误： %s", st.ErrorText());
}

// --- attendance and overtime -------------------------------------------------------------------

void RespondRule::attendance(int mode, SmartOperate& operate) {
  // Mode 1 signs in and 2 signs out; another value gets the general wording and is still passed to
  // the service.
  const char* action = mode == 1 ? "上班签到" : mode == 2 ? "下班签退" : "员工考勤";
  auto worker = operate.Card ? operate.Card->Worker : nullptr;
  if (!worker) {
    SynBatchMessage = MissingContextBox(Address);
    return;
  }
  auto done = Attendance().Attendance(common::CurShopID(), service::AttendanceReq{worker->ArchivesID, mode, ""});
  if (!done.ok()) {
    SynBatchMessage = FailedBox(Address, action, done.ErrorText());
    return;
  }
  // The time shown is the one in the service's answer, not the terminal's: a time part of 08:05:30
  // appears as 08:05.
  SynBatchMessage = Box(Address, kPromptWarning,
                        {gofmt::Sprintf("%s:操作成功", action), "考勤时间: " + HourMinute(done->DateTime)}, kOk);
}

void RespondRule::applyOverTime(const std::string& mode, SmartOperate& operate) {
  // The mode is text here, compared with "1" and "0", and goes to the cloud unchanged. With
  // another text the action is just 钟房.
  const std::string action = std::string("钟房") + (mode == "1" ? "申请加班" : mode == "0" ? "取消加班" : "");
  auto worker = operate.Card ? operate.Card->Worker : nullptr;
  if (!worker) {
    SynBatchMessage = MissingContextBox(Address);
    return;
  }
  auto st = business::WorkerBusiness{worker->ArchivesID}.UpdateApplyOverTime(mode);
  if (!st.ok()) {
    SynBatchMessage = FailedBox(Address, action, st.ErrorText());
    return;
  }
  SynBatchMessage = Box(Address, kPromptWarning, {gofmt::Sprintf("%s:操作成功", action)}, kOk);
}

}  // namespace vdr::work
