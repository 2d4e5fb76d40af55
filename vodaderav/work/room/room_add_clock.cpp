// Adding clocks to the current service row: an item and an amount picked at the terminal
// (command 18) or half a clock more of the current item (screen 212). A technician may need
// a foreman's card first (key value 17); a small-item worker without a current row books the
// item for himself. After every add the current row follows the cloud.
#include <chrono>
#include <cmath>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/data/goods.h"
#include "vodaderav/data/worker.h"
#include "vodaderav/service/room.h"
#include "vodaderav/business/worker.h"
#include "vodaderav/work/helpers/clock_pickers.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/work/room/room_command_kit.h"
#include "vodaderav/send/voice.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/rules/smart_work.h"
#include "vodaderav/work/rules/smart_boxes.h"
#include "vodaderav/work/rules/smart_key_values.h"

namespace vdr::work {
namespace {

// Books more time for the worker whose card is in the operation. recAddClock splits by card type:
// a small-item worker without a row goes to pedicureFirstAddClock, a technician passes
// artificerAddClockCheck first, and the rest go straight to addClock, which also serves the half
// clock. An add that needs a foreman waits in the operation as a stored command. After a booking,
// both paths read the worker's first pending clock again to renew ClockInfo.
constexpr int kClockTypeSmallItemFirst = 4;
constexpr uint8_t kWorkKeyMainBack = 254;  // back to the main state

// The operation's room comes first and the bill's room second; without either the result is empty.
std::string RoomIdOf(const SmartOperate& operate) {
  if (operate.Room) return operate.Room->ID;
  return operate.Receive ? operate.Receive->RoomID : "";
}

std::shared_ptr<WorkerClockInfo> RowOf(const business::WorkerClockDetailRes& c, int isNamed) {
  // The values are matched by position, so their order must follow the fields of WorkerClockInfo.
  // isNamed is passed separately because addClock keeps the old row's value, while a first booking
  // takes the cloud's.
  return std::make_shared<WorkerClockInfo>(WorkerClockInfo{c.ConsumeID, c.ID, c.GoodsID, c.GoodsName, isNamed});
}

}  // namespace

// True means that the box asking for the foreman is set and the caller has to store the command;
// false leaves SynBatchMessage alone and lets the add go on.
bool LogeRule::artificerAddClockCheck(SmartOperate& operate, const data::GoodsTsInfo& goods) {
  const auto shop = data::ShopParameter();
  const int rule = shop->Int("IsAllowArtificerAddConsume");
  const std::string item = gofmt::Sprintf("加钟【%s】", goods.GoodsName);
  // Rule 3 asks the foreman for every item, rule 1 for items with IsSmallGood 0, rule 2 for those
  // with 1. Under rule 1 an item with IsSmallGood 1 passes on to the check of other rooms.
  if (rule == 3 || (rule == 1 && goods.IsSmallGood == 0) || (rule == 2 && goods.IsSmallGood == 1)) {
    SynBatchMessage = Box(Address, kPromptSwipe, {item, "请刷领班卡授权.."}, {{"取消", kWorkKeyMainBack}}, 15);
    return true;
  }
  // Without this flag a room waiting elsewhere does not matter, and the cloud is not asked.
  if (!shop->Flag("IsAllowNamedAddClock")) return false;
  const std::string worker = HolderOf(operate).ArchivesID;
  auto clocks = business::WorkerBusiness{worker}.QueryClockDetail(worker);
  // Clocks that cannot be read may hide a room waiting elsewhere: the foreman decides.
  std::string why;
  if (!clocks.ok()) {
    why = clocks.ErrorText();
  } else if (auto other = getWorkerOtherPendingClock(*clocks, operate.Room ? operate.Room->ID : "")) {
    why = gofmt::Sprintf("%s房间 已经在等您", other->RoomShowID);
  } else {
    return false;
  }
  SynBatchMessage = Box(Address, kPromptSwipe, {item, why, "请刷领班卡授权.."}, {{"取消", kWorkKeyMainBack}}, 15);
  return true;
}

void LogeRule::recAddClock(const std::shared_ptr<const events::CommandList>& value) {
  auto operate = OperationWithCard(Address, SynBatchMessage);
  if (!operate) return;
  // A list without a goods command gives a default one, and the item lookup below decides what
  // becomes of it.
  const auto command = FirstOf<events::GoodsCommand>(value).value_or(events::GoodsCommand{});
  auto goods = data::GetGoodsTsInfo(command.GoodsId);
  if (!goods) {
    SynBatchMessage = ErrorBox(Address, {"无效的项目编号，请重新刷卡"});
    return;
  }
  // Name, minutes and amount are packed together so that the add can be stored whole and carried
  // out later without another lookup.
  const business::AddClockGoodsCommand add{command.GoodsId, goods->GoodsName, goods->StartTimes,
                                           static_cast<double>(command.Amount)};
  const int cardType = HolderCardType(*operate);
  // Without a current row there is nothing to add to, so the item is booked as a new one. The
  // amount is cut to a whole number there, while addClock keeps fractions.
  if (cardType == kCardSmallItem && !operate->ClockInfo) {
    pedicureFirstAddClock(add.GoodsId, static_cast<int>(command.Amount), *operate);
    return;
  }
  if (cardType == kCardTechnician) {
    if (artificerAddClockCheck(*operate, *goods)) {
      // The state lasts 16 seconds, one more than the 15 given to the box, so a foreman's card at
      // the last moment still finds it. The key value and the command have to be set before the
      // save.
      operate->SetWorkerUseExpired(kKeyAddClockAuthorise, std::chrono::seconds(16));
      operate->AppendBusiness(kValueAddClockGoods, add);
      saveOperate(*operate);
      return;
    }
  }
  addClock(add.GoodsId, add.GoodsName, add.StartTimes, add.Amount, *operate);
}

void LogeRule::addClock(const std::string& goodsId, const std::string& goodsName, double startTimes, double amount,
                        SmartOperate& operate) {
  if (!operate.Receive) {
    SynBatchMessage = NoBillAnswer(Address);
    return;
  }
  if (!operate.ClockInfo) {
    SynBatchMessage = MissingContextBox(Address);
    return;
  }
  const Worker& holder = HolderOf(operate);
  business::WorkerBusiness workers{holder.ArchivesID};
  // The current row's ConsumeWorkerID tells the cloud which service row gets the time, which is
  // why a missing ClockInfo was refused above.
  if (auto st = workers.AddClock(operate.Receive->ReceiveID, operate.ClockInfo->ConsumeWorkerID, goodsId,
                                 static_cast<float>(amount));
      !st.ok()) {
    SynBatchMessage = ErrorBox(Address, {st.ErrorText()});
    return;
  }
  // The clock is added: the box confirms it even when the refresh of the row fails.
  auto pending = workers.GetWorkerFirstPendingClock(holder.ArchivesID, RoomIdOf(operate));
  // Code 200 replaces the row but keeps IsNamed from the old one. With another code the old row
  // stays and the reason is logged.
  if (pending.Code == 200)
    operate.ClockInfo = RowOf(pending.Value, operate.ClockInfo->IsNamed);
  else
    qellog::Errorf("设备地址 %d 加钟后刷新当前项目失败：%s", Address,
                   pending.Code == 300 ? "没有未完成的项目" : pending.Text);
  operate.WorkKeyValue = kKeyMain;
  saveOperate(operate);
  // The amount 0.5 is exact in binary, so the comparison holds. The minutes are cut, not rounded:
  // 60 at 0.5 shows 30, and 45 at 0.5 shows 22.
  SynBatchMessage = Box(Address, kPromptInfo,
                        {gofmt::Sprintf("【工号%s】%s", data::GetShowIDByWorker(holder.ID),
                                        amount == 0.5 ? "加半钟成功" : "加钟成功"),
                         gofmt::Sprintf("%s 时间:%d分钟", goodsName, static_cast<int>(std::trunc(startTimes * amount)))});
  AddVoice(*SynBatchMessage, kVoiceSuccess);
}

void LogeRule::pedicureFirstAddClock(const std::string& goodsId, int amount, SmartOperate& operate) {
  if (!operate.Receive) {
    SynBatchMessage = NoBillAnswer(Address);
    return;
  }
  const Worker& holder = HolderOf(operate);
  business::WorkerBusiness workers{holder.ArchivesID};
  // The worker is both the one who books and the one booked. There is no reservation, and
  // std::nullopt says that no earlier reminder was confirmed.
  auto booked = workers.ProcessAppointClock(operate.Receive->ReceiveID, RoomIdOf(operate), goodsId, holder.ArchivesID,
                                            "", kClockTypeSmallItemFirst, amount, std::nullopt);
  if (booked.Code != 200) {
    // A reminder (code 300) is shown here as an error with its own text; this path has no question
    // to confirm.
    SynBatchMessage = ErrorBox(Address, {booked.Code == 300 ? booked.Reminder.WarnMsg : booked.Text});
    return;
  }
  // Booked: the box confirms it; the name and minutes come from the new row, else the goods data.
  std::string name;
  double minutes = 0;
  auto pending = workers.GetWorkerFirstPendingClock(holder.ArchivesID, RoomIdOf(operate));
  if (pending.Code == 200) {
    name = pending.Value.GoodsName;
    minutes = pending.Value.GoodsStartTimes;
    operate.ClockInfo = RowOf(pending.Value, pending.Value.IsNamed);
    // The operation is stored when the new row was read; otherwise it has not changed here.
    saveOperate(operate);
  } else {
    qellog::Errorf("设备地址 %d 加钟后刷新当前项目失败：%s", Address,
                   pending.Code == 300 ? "没有未完成的项目" : pending.Text);
    if (auto goods = data::GetGoodsTsInfo(goodsId)) {
      name = goods->GoodsName;
      minutes = goods->StartTimes;
    }
  }
  const std::string shown = data::GetShowIDByWorker(holder.ID);
  // Cut once, so that the box and the voice give the same number.
  const int whole = static_cast<int>(std::trunc(minutes));
  SynBatchMessage = Box(Address, kPromptInfo,
                        {gofmt::Sprintf("【工号%s】录单成功", shown), gofmt::Sprintf("%s 时间:%d分钟", name, whole)});
  AddVoice(*SynBatchMessage, kVoiceClockStarted, {send::kVoiceParamChars, send::kVoiceParamNumber},
           {shown, std::to_string(whole)});
}

void LogeRule::processAddHalfClockByArtificer(SmartOperate& operate) {
  if (!operate.ClockInfo) {
    SynBatchMessage = MissingContextBox(Address);
    return;
  }
  // The item comes from the current row, not from a command of the terminal.
  auto goods = data::GetGoodsTsInfo(operate.ClockInfo->GoodsID);
  if (!goods) {
    SynBatchMessage = ErrorBox(Address, {"无效的项目"});
    return;
  }
  if (goods->IsSmallGood == 1) {
    SynBatchMessage = ErrorBox(Address, {"小项目不允许加半钟"});
    return;
  }
  // The minutes passed are those of a full clock; addClock multiplies them by 0.5 for the box and
  // checks the bill itself.
  addClock(operate.ClockInfo->GoodsID, goods->GoodsName, goods->StartTimes, 0.5, operate);
}

}  // namespace vdr::work
