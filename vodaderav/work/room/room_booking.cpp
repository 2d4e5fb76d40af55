// Technicians for the room's bill: dispatch by the shop's queue (command 19) or by sex (20),
// choosing (21), naming (22) or recommending (23) a technician by job number. The cloud may
// answer with a reminder (code 300) that the operator confirms with key 131 (booking) or
// 132 (dispatch); the pending command and the reminder wait in the operation meanwhile.
#include <string>
#include <vector>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/utils/utils.h"
#include "vodaderav/data/goods.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/data/worker.h"
#include "vodaderav/service/room.h"
#include "vodaderav/business/worker.h"
#include "vodaderav/work/room/room_command_kit.h"
#include "vodaderav/work/rules/smart_work.h"
#include "vodaderav/work/staff/staff_card_steps.h"
#include "vodaderav/work/rules/smart_boxes.h"
#include "vodaderav/work/rules/smart_key_values.h"
#include "vodaderav/work/rules/smart_display.h"

namespace vdr::work {
namespace {

// Gives the room's bill its technicians in two ways. planClock lets the cloud choose them, while
// checkWorkerState asks about one technician before appointClock books him. In both, code 200
// means done and other codes except 300 show the cloud's text. For 300 the command and the
// reminder are put into the operation, and confirmStaffReminder later runs the step again with
// them. The receiving methods check the shop's rules and the card first.
constexpr uint8_t kCloudTextSeconds = 255;
constexpr size_t kDispatchRowsBeforeQuestion = 3;

using Values = std::shared_ptr<const events::CommandList>;

// An item missing from the goods data counts as not big, so the rules against big items let it
// through.
bool IsBigItem(const std::string& goodsId) {
  auto goods = data::GetGoodsTsInfo(goodsId);
  return goods && goods->IsSmallGood == 0;
}

// The booking rows of a state: where the technician is, who waits, how long.
std::vector<std::string> WaitRows(const business::WorkerStateRes& s) {
  std::vector<std::string> rows{gofmt::Sprintf("%s目前在【房间%s】", s.WorkerShowID, s.WaitRoomShowID)};
  if (s.WaitCount > 0) rows.push_back(gofmt::Sprintf("有%d位客人还在等待", s.WaitCount));
  // With no minutes left the item counts as finished, and the row says that the technician is
  // about to come free.
  rows.push_back(s.WaitMinutes > 0 ? gofmt::Sprintf("预计等待时间%d分钟", s.WaitMinutes) : "项目已经完成,技师即将下钟");
  return rows;
}

// The text goes to the operation log. Naming (2) falls to the default, where a reservation number
// turns 点钟 into 预约点钟.
std::string BookingLogType(int clockType, const std::string& destineOrderId) {
  switch (clockType) {
    case 3: return "按工号推荐";
    case 4: return "小项卡加钟";
    case 1: return "选钟";
    default: return destineOrderId.empty() ? "点钟" : "预约点钟";
  }
}

// The label for the success box. Types other than 1 to 3 give an empty one, even where
// BookingLogType has a text, as for 4.
std::string BookingLabel(int clockType) {
  switch (clockType) {
    case 1: return "选钟";
    case 2: return "点钟";
    case 3: return "推荐";
    default: return "";
  }
}

std::vector<business::PlanClockCommand> PlanItems(const Values& value) {
  std::vector<business::PlanClockCommand> items;
  // A missing list counts as an empty one. Below, entries of another command type are skipped and
  // the order of the rest is kept.
  if (!value) return items;
  for (const auto& e : *value)
    if (auto* p = std::get_if<events::PlanClockCommand>(&e))
      items.push_back({p->GoodsId, p->MaleAmount, p->FeMaleAmount, p->AnyAmount});
  return items;
}

}  // namespace

void LogeRule::recPlanClock(const Values& value) {
  auto operate = OperationWithCard(Address, SynBatchMessage);
  if (!operate) return;
  // False marks a first request: planClock then sends no waiting times, even if the operation
  // still holds some.
  planClock(PlanItems(value), false, *operate);
}

void LogeRule::recrecommendBySex(const Values& value) {
  const auto shop = data::ShopParameter();
  // The setting chooses the ban: 0 refuses every recommendation, 1 refuses the default queue
  // items, 2 refuses big items. Other values, 3 for example, pass these checks.
  const int restrict = shop->Int("ArtificerRestrictCostType");
  if (restrict == 0) {
    SynBatchMessage = ErrorBox(Address, {"系统不允许推荐项目"});
    return;
  }
  auto operate = OperationWithCard(Address, SynBatchMessage);
  if (!operate) return;
  auto items = PlanItems(value);
  // An empty list and a command without an item number end in the same answer below.
  const std::string goods = items.empty() ? "" : items.front().GoodsId;
  if (goods.empty()) {
    SynBatchMessage = ErrorBox(Address, {"项目编号错误！请同步项目信息"});
    return;
  }
  if (restrict == 1 && utils::CheckHaveSubString(shop->Text("DefaultQueueGoodsID"), goods, ",")) {
    SynBatchMessage = ErrorBox(Address, {"系统不允许推荐默认项目"});
    return;
  }
  if (restrict == 2 && IsBigItem(goods)) {
    SynBatchMessage = ErrorBox(Address, {"系统不允许推荐大项目"});
    return;
  }
  planClock(items, false, *operate);
}

void LogeRule::planClock(const std::vector<business::PlanClockCommand>& items, bool confirmed,
                         SmartOperate& operate) {
  std::vector<service::WaitDTO> waits;
  // The waiting times shown with the question go back to the cloud once the operator has agreed.
  // If they are not found, the confirmed request is sent with an empty list.
  if (confirmed)
    if (auto stored = operate.TakeOutBusinessAs<std::vector<service::WaitDTO>>(kValueWorkerWaits)) waits = *stored;
  if (!operate.Receive) {
    SynBatchMessage = ErrorBox(Address, {"操作异常，请检查。"});
    qellog::Errorf("设备地址 %d 操作流程异常！接待信息为空", Address);
    return;
  }
  const Worker& holder = HolderOf(operate);
  auto answer = business::WorkerBusiness{holder.ArchivesID}.ProcessPlanClock(operate.Receive->ReceiveID, confirmed,
                                                                              waits, items);
  // Set for success and for an error alike; the branch for a reminder replaces it with kKeyBoxOpen
  // before the operation is saved.
  operate.WorkKeyValue = kKeyMain;
  std::string remark;
  if (answer.Code == 200) {
    std::vector<std::string> rows;
    // Rows and waiting times are matched by position, so this relies on the cloud keeping the
    // order. If one time of 12 minutes was confirmed and two rows come back without a technician,
    // the first shows 12 minutes and the second shows none.
    for (size_t j = 0; j < answer.Value.size(); ++j) {
      const auto& w = answer.Value[j];
      if (!w.WorkerShowID.empty())
        rows.push_back(gofmt::Sprintf("%s 派工成功 工号%s", w.GoodsName, data::GetShowIDByWorker(w.WorkerShowID)));
      else if (j < waits.size())
        rows.push_back(gofmt::Sprintf("%s 派工成功 %s 需等%d分钟", w.GoodsName, "", waits[j].RemainMinutes));
      else
        rows.push_back(gofmt::Sprintf("%s 派工成功 %s", w.GoodsName, ""));
    }
    // An answer without rows is still a success and gets a general text for the box and the log.
    if (rows.empty()) {
      rows.push_back("排钟成功!");
      remark = "排钟成功!";
    } else {
      for (const auto& r : rows) remark += " " + r;
    }
    SynBatchMessage = Box(Address, kPromptInfo, rows);
    AddVoice(*SynBatchMessage, kVoiceSuccess);
  } else if (answer.Code == 300) {
    operate.WorkKeyValue = kKeyBoxOpen;
    // Both values are needed after the confirm key: confirmStaffReminder reads the items, and
    // planClock reads the waiting times.
    operate.AppendBusiness(kValueWorkerWaits, answer.Reminder.Waits);
    operate.AppendBusiness(kValuePlanClock, items);
    std::vector<std::string> rows;
    if (!answer.Reminder.WarnMsg.empty()) rows.push_back(answer.Reminder.WarnMsg);
    for (const auto& w : answer.Reminder.Waits) {
      // The warning counts towards the limit of three. With a warning and five waiting times the
      // box holds the warning, two times and the question; without a warning it holds three times.
      // The times left out are missing from the log too.
      if (rows.size() >= kDispatchRowsBeforeQuestion) break;
      rows.push_back(gofmt::Sprintf("%s 需等%d分,店内%d人排队", w.HeadshipName, w.RemainMinutes, w.PriorCount));
      remark += " " + rows.back();
    }
    rows.push_back("是否继续操作？");
    SynBatchMessage = Box(Address, kPromptWarning, rows, {{"取消", 0}, {"确认", staff::kKeyDispatch}});
  } else {
    SynBatchMessage = ErrorBox(Address, {answer.Text}, kCloudTextSeconds);
    remark = answer.Text;
  }
  saveOperate(operate);
  ShowLog({Address, "派工", holder.ID, remark});
}

void LogeRule::recClock(const Values& value, int clockType) {
  // Choosing (1) depends on this setting, while naming (2) does not. The check comes before the
  // operation is looked up.
  if (clockType == 1 && !data::ShopParameter()->Flag("IsAllowChooseWorker")) {
    SynBatchMessage = ErrorBox(Address, {"系统不允许选技师"});
    return;
  }
  auto operate = OperationWithCard(Address, SynBatchMessage);
  if (!operate) return;
  // With several commands in the list the last one counts here, whereas recRecrecommendById takes
  // the first.
  const auto command = LastOf<events::NameClockCommand>(value).value_or(events::NameClockCommand{});
  // The terminal sends the shown job number. The cloud calls need the ArchivesID found with it,
  // and the shown number is kept for the texts.
  auto worker = data::GetWorkerByShowID(command.WorkerId);
  if (!worker) {
    SynBatchMessage = ErrorBox(Address, {gofmt::Sprintf("%s不是正确的工号", data::GetShowIDByWorker(command.WorkerId))});
    return;
  }
  // Clears what an earlier booking has left in the operation. appointClock sends a stored
  // technician state along as confirmed, so an old one must not reach the new booking.
  ForgetBooking(*operate);
  checkWorkerState(command.GoodsId, command.WorkerId, worker->ArchivesID, clockType, command.DestineOrderID, *operate);
}

void LogeRule::recRecrecommendById(const Values& value) {
  // 0 refuses the command, 1 refuses it for big items, and other values let it through. The
  // big-item check needs the command and so comes after the operation lookup.
  const int rule = data::ShopParameter()->Int("ArtificerRecommendByWorkerIDType");
  if (rule == 0) {
    SynBatchMessage = ErrorBox(Address, {"系统不允许按工号推荐"});
    return;
  }
  auto operate = OperationWithCard(Address, SynBatchMessage);
  if (!operate) return;
  const auto command = FirstOf<events::NameClockCommand>(value).value_or(events::NameClockCommand{});
  if (rule == 1 && IsBigItem(command.GoodsId)) {
    SynBatchMessage = ErrorBox(Address, {"系统不允许按工号推荐大项目"});
    return;
  }
  auto worker = data::GetWorkerByShowID(command.WorkerId);
  if (!worker) {
    SynBatchMessage = ErrorBox(Address, {gofmt::Sprintf("%s不是正确的工号", command.WorkerId)});
    return;
  }
  ForgetBooking(*operate);
  // The type is fixed at 3 here, whatever the command carries; checkWorkerState and the texts
  // depend on it.
  checkWorkerState(command.GoodsId, command.WorkerId, worker->ArchivesID, 3, command.DestineOrderID, *operate);
}

void LogeRule::checkWorkerState(const std::string& goodsId, const std::string& workerId,
                                const std::string& archivesId, int clockType, const std::string& destineOrderId,
                                SmartOperate& operate) {
  auto answer = business::WorkerBusiness{HolderOf(operate).ArchivesID}.CheckWorkerState(archivesId);
  // With no reminder the booking follows at once and nobody is asked.
  if (answer.Code == 200) {
    appointClock(goodsId, workerId, archivesId, clockType, destineOrderId, operate);
    return;
  }
  if (answer.Code == 300) {
    // A reminder without details gets a default state, so the question can still be built and
    // stored.
    business::WorkerStateRes state = answer.Res.value_or(business::WorkerStateRes{});
    // A recommendation does not take a technician over from another guest. Clearing the flag in
    // the copy that is stored also keeps appointClock out of its branch for such a change.
    if (clockType == 3) state.IsChangeWorker = false;
    std::vector<std::string> rows;
    // The texts have a priority: the takeover question for choosing and naming, then the cloud's
    // own warning, then the rows about the wait.
    if ((clockType == 1 || clockType == 2) && state.IsChangeWorker) {
      rows = {gofmt::Sprintf("%s目前在【房间%s】", state.WorkerShowID, state.WaitRoomShowID),
              gofmt::Sprintf("未起钟,%d分钟内%s优先", data::ShopParameter()->Int("NamedFirstTimes"),
                             clockType == 1 ? "选钟" : "点钟"),
              "是否继续操作？"};
    } else if (!state.WarnMsg.empty()) {
      rows = {state.WarnMsg, "是否继续操作？"};
    } else {
      rows = WaitRows(state);
      rows.push_back("确定要等待吗？");
    }
    operate.WorkKeyValue = kKeyBoxOpen;
    // The two values have different readers: confirmStaffReminder starts the booking again from
    // the command, and appointClock sends the state to the cloud.
    operate.AppendBusiness(kValueWorkerState, state);
    operate.AppendBusiness(kValueRecNameClock,
                           events::NameClockCommand{goodsId, workerId, archivesId, clockType, destineOrderId});
    SynBatchMessage = Box(Address, kPromptWarning, rows, {{"取消", 127}, {"确认", staff::kKeyBooking}});
  } else {
    // The cloud's text comes first. If the answer has details, either its warning or the waiting
    // rows follow, not both.
    auto rows = SplitRows(answer.Text);
    if (answer.Res) {
      if (!answer.Res->WarnMsg.empty()) {
        rows.push_back(answer.Res->WarnMsg);
      } else {
        for (auto& r : WaitRows(*answer.Res)) rows.push_back(std::move(r));
      }
    }
    SynBatchMessage = ErrorBox(Address, rows, kCloudTextSeconds);
  }
  saveOperate(operate);
}

void LogeRule::appointClock(const std::string& goodsId, const std::string& workerId, const std::string& archivesId,
                            int clockType, const std::string& destineOrderId, SmartOperate& operate) {
  if (!operate.Receive) {
    SynBatchMessage = NoBillAnswer(Address);
    return;
  }
  const Worker& holder = HolderOf(operate);
  // The log entry is prepared before the call; the branches fill in its remark, and it is written
  // once at the end.
  OperateLogDTO log{Address, BookingLogType(clockType, destineOrderId), holder.ID, ""};
  // Set when checkWorkerState stored a reminder that the operator confirmed, and empty for a
  // direct booking. It tells the cloud what was agreed to.
  auto stored = operate.TakeOutBusinessAs<business::WorkerStateRes>(kValueWorkerState);
  auto answer = business::WorkerBusiness{holder.ArchivesID}.ProcessAppointClock(
      operate.Receive->ReceiveID, operate.Receive->RoomID, goodsId, archivesId, destineOrderId, clockType, 1, stored);

  // Also used for a confirmed takeover, where the cloud may answer with a reminder again. The
  // parked booking is cleared, so a later confirm key cannot start it twice.
  const auto success = [&] {
    const std::string text = gofmt::Sprintf("%s %s 成功！", BookingLabel(clockType), workerId);
    SynBatchMessage = Box(Address, kPromptInfo, {text});
    AddVoice(*SynBatchMessage, kVoiceSuccess);
    operate.WorkKeyValue = kKeyMain;
    ForgetBooking(operate);
    log.Remark = text;
  };
  if (answer.Code == 200) {
    success();
  } else if (answer.Code == 300) {
    const auto& now = answer.Reminder;
    // The order of the tests matters: stored may be empty, so it is checked before IsChangeWorker
    // and WaitMinutes are read from it.
    if (!now.IsWaited) {
      SynBatchMessage = ErrorBox(Address, {"操作异常！", "线上预约服务出现错误！"});
      log.Remark = "流程出现了异常！";
    } else if (!stored) {
      SynBatchMessage = ErrorBox(Address, {"操作异常！", "请重新刷卡！"});
      log.Remark = "操作异常！";
    } else if (stored->IsChangeWorker) {
      success();
    } else {
      std::vector<std::string> rows{now.WarnMsg};
      log.Remark = now.WarnMsg;
      if (now.WaitMinutes > 0) {
        // The stored state takes over the new waiting time, so it agrees with what the operator
        // sees: 10 minutes before and 15 in the answer leave 15 in both places.
        stored->WaitMinutes = now.WaitMinutes;
        operate.AppendBusiness(kValueWorkerState, *stored);
        rows.push_back(gofmt::Sprintf("预计等待时间%d分钟", now.WaitMinutes));
        log.Remark += " " + rows.back();
      }
      rows.push_back("是否继续操作！");
      SynBatchMessage = Box(Address, kPromptWarning, rows, {{"取消", 127}, {"确认", staff::kKeyBooking}});
    }
    operate.WorkKeyValue = kKeyBoxOpen;
  } else {
    SynBatchMessage = ErrorBox(Address, {answer.Text}, kCloudTextSeconds);
    log.Remark = answer.Text;
  }
  saveOperate(operate);
  ShowLog(log);
}

void LogeRule::confirmStaffReminder(int value, SmartOperate& operate) {
  if (value == staff::kKeyBooking) {
    // If the command is no longer in the operation, control falls through to the box at the end
    // instead of booking with empty values.
    if (auto c = operate.TakeOutBusinessAs<events::NameClockCommand>(kValueRecNameClock))
      return appointClock(c->GoodsId, c->WorkerId, c->ArchivesID, static_cast<int>(c->ClockType), c->DestineOrderID,
                          operate);
  } else if (value == staff::kKeyDispatch) {
    // True makes planClock read the stored waiting times and tell the cloud that the operator
    // agreed.
    if (auto items = operate.TakeOutBusinessAs<std::vector<business::PlanClockCommand>>(kValuePlanClock))
      return planClock(*items, true, operate);
  } else if (value == staff::kKeyChangeNamed) {
    if (auto c = operate.TakeOutBusinessAs<business::ChangeWorkerNamedCommand>(kValueChangeWorkerNamed)) {
      // The pointer leads into c, which lives until the call returns; null stands for a change
      // without a stored answer.
      changeWorkerNamed(c->ReceiveID, c->ConsumeWorkerID, c->WorkerID, c->WorkerShowID, c->OldWorkerShowID,
                        c->Res ? &*c->Res : nullptr, operate);
      return;
    }
  } else {
    return;
  }
  // Reached when one of the three known keys finds no stored command. Another key has already
  // returned without changing the answer.
  SynBatchMessage = MissingContextBox(Address);
}

}  // namespace vdr::work
