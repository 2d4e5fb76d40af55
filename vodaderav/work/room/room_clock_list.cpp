// The staff clock list of a room terminal (command 70): the row at the sent position and the
// action on it: change or delete its item, end its clock, end all clocks of the room; the
// technician changes (actions 2, 3, 5, 6) are in room_change_worker.cpp. Permission and
// ownership checks come before any cloud call; refusals that need the desk say so.
#include <chrono>
#include <cmath>

#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/utils/utils.h"
#include "vodaderav/data/goods.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/service/room.h"
#include "vodaderav/business/goods.h"
#include "vodaderav/business/receive.h"
#include "vodaderav/business/receive_dto.h"
#include "vodaderav/business/worker.h"
#include "vodaderav/work/helpers/clock_list.h"
#include "vodaderav/work/helpers/clock_delete.h"
#include "vodaderav/work/helpers/end_clock.h"
#include "vodaderav/work/room/room_command_kit.h"
#include "vodaderav/work/helpers/select_lists.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/rules/smart_work.h"
#include "vodaderav/work/rules/smart_boxes.h"
#include "vodaderav/work/rules/smart_key_values.h"

namespace vdr::work {
namespace {

using Rows = std::vector<business::WorkerClockState>;

// A refusal that sends the staff member to the desk.
send::SynBatchMessage DeskBox(uint8_t address, const std::string& text) { return ErrorBox(address, {text, kToTheDesk}); }

}  // namespace

// Works on the list saved in the context, since the device sends a position and not a row ID.
// Actions 7 and 6 are handled before the position check because they don't pick a row of this
// list.
void LogeRule::recWorkerClock(const std::shared_ptr<const events::CommandList>& value) {
  auto operate = OperationWithCard(Address, SynBatchMessage);
  if (!operate) return;
  auto list = operate->TakeOutBusinessAs<Rows>(kValueWorkerClockState);
  if (!list) {
    SynBatchMessage = MissingContextBox(Address);
    return;
  }
  if (list->empty()) {
    SynBatchMessage = ErrorBox(Address, {"没有派工明细.", "请返回重试。"});
    return;
  }
  const auto command = LastOf<events::ClockCommand>(value).value_or(events::ClockCommand{});
  // Ends all clocks of the room, so no row is needed. The shop setting, when on, refuses it and
  // asks for the items to be ended one by one.
  if (command.Action == 7) {
    if (data::ShopParameter()->Flag("IsPedicureCanMandatoryEnd")) {
      SynBatchMessage = ErrorBox(Address, {"不能进行批量下钟操作！", "系统未设置小项卡可以提前下钟", "请按单个项目进行下钟。"});
      return;
    }
    artificerOffClock(*operate, business::kClockEndRoom);
    return;
  }
  // Here the position belongs to the recommended technicians shown by action 5, so the bounds
  // check below would use the wrong list; doChangeRecommendWorker does its own.
  if (command.Action == 6) {
    doChangeRecommendWorker(static_cast<int>(command.Pos), *operate);
    return;
  }
  // With 3 rows, positions 0 to 2 pass. The sign is tested before the cast to an unsigned type.
  if (command.Pos < 0 || static_cast<size_t>(command.Pos) >= list->size()) {
    SynBatchMessage = ErrorBox(Address, {"派工明细不存在.", "请返回重试。"});
    return;
  }
  // Copied out, because deleting moves the list away and ending a clock edits its entry while the
  // row is still in use.
  const auto row = (*list)[command.Pos];
  switch (command.Action) {
    case 0: workerClockChangeGoods(row, *operate, command.GoodsId); return;
    case 1:
      if (!workerClockDeleteGoods(row, *operate)) return;
      // Reached after a successful deletion alone; the list is handed over together with the
      // position of the deleted row.
      ReshowClockList(Address, *operate, std::move(*list), static_cast<size_t>(command.Pos));
      return;
    case 2: workerClockChangeWorker(row, *operate, command.Sex); return;
    case 3: workerClockChangeWorkerNamed(row, *operate, command.WorkerId); return;
    case 4: {
      if (!workerClockOffClock(row, *operate)) return;
      (*list)[command.Pos].State = 0;
      // The ended row is kept with state 0, one of the states workerClockOffClock refuses, so
      // ending it again from this list gets a refusal without a cloud call.
      operate->AppendBusiness(kValueWorkerClockState, *list);
      saveOperate(*operate);
      // The room task is about the ended row.
      SmartOperate task = *operate;
      // Set on a copy made after saving, so the stored context keeps its own clock record.
      task.ClockInfo = std::make_shared<WorkerClockInfo>(
          WorkerClockInfo{row.ConsumeID, row.ConsumeWorkerID, row.GoodsID, row.GoodsName, 0});
      sendSmartTask(kTaskClockEnd, task);
      return;
    }
    case 5: initAndShowRecommendWorkers(row, *operate); return;
    default: return;
  }
}

// Technicians may change the item of their own rows alone, and only where the shop allows it;
// other card types skip both checks.
void LogeRule::workerClockChangeGoods(const business::WorkerClockState& row, SmartOperate& operate,
                                      const std::string& goodsId) {
  const Worker& holder = HolderOf(operate);
  const int cardType = HolderCardType(operate);
  if (cardType == kCardTechnician && holder.ArchivesID != row.WorkerID) {
    SynBatchMessage = DeskBox(Address, "非本人项目不能更换");
    return;
  }
  if (cardType == kCardTechnician && !data::ShopParameter()->Flag("IsAllowChangedConsume")) {
    SynBatchMessage = ErrorBox(Address, {"系统不允许换项目"});
    return;
  }
  // A small item card works on the linked on-clock line when the row has one; in all other cases
  // the row's own line is changed.
  const std::string& line =
      cardType == kCardSmallItem && !row.OnClockConsumeWorkerID.empty() ? row.OnClockConsumeWorkerID : row.ConsumeWorkerID;
  if (auto st = changeGoods(operate, row.ReceiveID, line, row.GoodsID, goodsId, 0); !st.ok()) {
    SynBatchMessage = ErrorBox(Address, {st.ErrorText()});
    return;
  }
  SynBatchMessage = Box(Address, kPromptInfo, {"项目更换成功。"});
  AddVoice(*SynBatchMessage, kVoiceSuccess);
}

// The shared refusal rule is asked first and supplies the rows of the message. Returning false
// keeps the caller from showing the list again as if the item were gone.
bool LogeRule::workerClockDeleteGoods(const business::WorkerClockState& row, SmartOperate& operate) {
  const Worker& holder = HolderOf(operate);
  if (auto refusal = ClockDeleteRefusal(row, holder, HolderCardType(operate), true)) {
    SynBatchMessage = ErrorBox(Address, *refusal);
    return false;
  }
  // Deletion goes by the consumption's ID, whereas clock changes go by the ID of the worker's line
  // on it.
  if (auto st = business::GoodsBusiness{holder.ArchivesID}.DeleteConsumeGoods(row.ReceiveID, row.ConsumeID); !st.ok()) {
    SynBatchMessage = ErrorBox(Address, {"删除失败！", st.ErrorText()});
    return false;
  }
  SynBatchMessage = Box(Address, kPromptInfo, {"项目删除成功!"});
  AddVoice(*SynBatchMessage, kVoiceSuccess);
  return true;
}

// Ends one row's clock after checks on its state, the card's permission and its ownership, then
// tells what the row's technician has next. True lets the caller mark the row as ended and send
// the room task.
bool LogeRule::workerClockOffClock(const business::WorkerClockState& row, SmartOperate& operate) {
  const Worker& holder = HolderOf(operate);
  const int cardType = HolderCardType(operate);
  if (row.State == 0 || row.State == 1 || row.State == 2) {
    SynBatchMessage = DeskBox(Address, "不能处理下钟操作");
    return false;
  }
  std::string line = row.ConsumeWorkerID;
  std::string name = row.WorkerShowID;
  // Small item cards are judged by a shop setting, the other cards by right 0. Where the row has a
  // linked on-clock line, that line is ended instead and the message says 自主 in place of the job
  // number.
  if (cardType == kCardSmallItem) {
    if (data::ShopParameter()->Flag("IsPedicureCanMandatoryEnd")) {
      SynBatchMessage = DeskBox(Address, "不能处理下钟操作");
      return false;
    }
    if (!row.OnClockConsumeWorkerID.empty()) {
      line = row.OnClockConsumeWorkerID;
      name = "自主";
    }
  } else if (!HasRight(holder, 0)) {
    SynBatchMessage = DeskBox(Address, "没有提前下钟权限");
    return false;
  }
  // A foreman may end other people's rows; everyone else, small item cards included, must own the
  // row.
  if (cardType != kCardFloorManager && holder.ArchivesID != row.WorkerID) {
    SynBatchMessage = DeskBox(Address, "非本人项目不能下钟操作");
    return false;
  }
  if (auto st = business::WorkerBusiness{holder.ArchivesID}.ModifyClock(row.ReceiveID, line, business::kClockEnd);
      !st.ok()) {
    SynBatchMessage = ErrorBox(Address, {"下钟发生错误", st.ErrorText()});
    return false;
  }
  const std::string roomId = operate.Room ? operate.Room->ID : (operate.Receive ? operate.Receive->RoomID : "");
  // The next work is looked up for the row's technician, who differs from the card holder when a
  // foreman ends the clock.
  auto next = getNextWork(row.WorkerID, static_cast<int>(Smart.Type), roomId, holder);
  std::vector<std::string> rows{gofmt::Sprintf("%s下钟成功", name)};
  rows.insert(rows.end(), next.Rows.begin(), next.Rows.end());
  SynBatchMessage = Box(Address, kPromptInfo, rows);
  // The next work's own voice takes precedence over the success sound. With code 400 and no voice
  // the box is shown silently; any other code without a voice gets the success sound.
  if (next.Voice) {
    SynBatchMessage->Voice = next.Voice;
    SynBatchMessage->IsSendVoice = true;
  } else if (next.Code != 400) {
    AddVoice(*SynBatchMessage, kVoiceSuccess);
  }
  return true;
}

}  // namespace vdr::work
