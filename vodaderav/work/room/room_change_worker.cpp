// Replacing the technician of a service row from the staff clock list: by sex through the
// shop's queue (action 2), by the typed job number of a named technician (action 3, with
// the wait confirmed by key 148), or by choosing the row's recommender among the room's
// recommended technicians (actions 5 and 6).
#include "qellib/common/gofmt/gofmt.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/data/worker.h"
#include "vodaderav/service/room.h"
#include "vodaderav/business/receive_dto.h"
#include "vodaderav/business/worker.h"
#include "vodaderav/work/room/room_command_kit.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/rules/smart_work.h"
#include "vodaderav/work/staff/staff_card_steps.h"
#include "vodaderav/work/rules/smart_boxes.h"
#include "vodaderav/work/rules/smart_key_values.h"

namespace vdr::work {

// The recommended technicians shown for a row, kept between actions 5 and 6.
struct ChangeRecommendWorker {
  // The order matters: action 6 sends back a position in exactly this list, so it must be kept as
  // it was displayed.
  std::vector<business::RecommendedWokrer> Worker;
  business::ChangeWorkerNamedCommand Command;  // ReceiveID, ConsumeWorkerID, OldWorkerShowID of the row
};

namespace {

constexpr uint8_t kChangeTextSeconds = 255;

send::SynBatchMessage FailedChange(uint8_t address, const std::string& text) {
  return ErrorBox(address, {"换员工失败！", text});
}

// Builds the old-to-new line; old number 12 and new number 35 give 被换【工号12】上钟【工号35】.
std::string ChangedRow(const std::string& oldShown, const std::string& newShown) {
  return gofmt::Sprintf("被换【工号%s】上钟【工号%s】", oldShown, newShown);
}

}  // namespace

// Lets the shop's queue pick a replacement of the asked sex for the row. Technicians have to pass
// two shop settings first; other card types go straight to the cloud call. True means the
// replacement was made.
bool LogeRule::workerClockChangeWorker(const business::WorkerClockState& row, SmartOperate& operate,
                                       const std::string& sex) {
  const Worker& holder = HolderOf(operate);
  const auto shop = data::ShopParameter();
  if (HolderCardType(operate) == kCardTechnician) {
    if (!shop->Flag("IsAllowChangedWorker")) {
      SynBatchMessage = ErrorBox(Address, {"系统不允许换员工"});
      return false;
    }
    // With this flag set, a technician's request stops here: a 10 second wait is stored, a box
    // asks for a foreman's card, and the cloud is not called.
    if (shop->Flag("IsAllowArtificerChange")) {
      // A foreman has to authorise it; nothing continues this value, so the next card
      // swiped starts afresh.
      operate.SetWorkerUseExpired(kKeyChangeRowWorker, std::chrono::seconds(10));
      saveOperate(operate);
      SynBatchMessage = Box(Address, kPromptSwipe, {"请刷领班卡授权.."}, {{"确认", kKeyCleared}});
      return false;
    }
  }
  auto answer = business::WorkerBusiness{holder.ArchivesID}.ChangeWorkerPlanClock(row.ReceiveID, row.ConsumeWorkerID, sex);
  if (answer.Code != 200) {
    SynBatchMessage = FailedChange(Address, answer.Text);
    return false;
  }
  // Success doesn't depend on a returned worker: with an empty value the box has its first line
  // alone, otherwise the first entry names the replacement.
  std::vector<std::string> rows{"换员工成功!"};
  if (!answer.Value.empty())
    rows.push_back(ChangedRow(data::GetShowIDByWorker(row.WorkerShowID),
                              data::GetShowIDByWorker(answer.Value.front().WorkerShowID)));
  SynBatchMessage = Box(Address, kPromptInfo, rows);
  AddVoice(*SynBatchMessage, kVoiceSuccess);
  return true;
}

// Replaces the row's technician by the one whose job number was typed. The settings and ownership
// checks concern technicians' cards; the checks on the typed number apply to every card.
// changeWorkerNamed then does the work, with no accepted reminder yet.
bool LogeRule::workerClockChangeWorkerNamed(const business::WorkerClockState& row, SmartOperate& operate,
                                            const std::string& typed) {
  const Worker& holder = HolderOf(operate);
  if (HolderCardType(operate) == kCardTechnician) {
    const auto shop = data::ShopParameter();
    if (shop->Flag("IsNotAllowArtChangeNamed")) {
      SynBatchMessage = ErrorBox(Address, {"系统不允许技师换点钟"});
      return false;
    }
    if (!shop->Flag("IsAllowChangedWorker")) {
      SynBatchMessage = ErrorBox(Address, {"系统不允许换员工"});
      return false;
    }
    // The row's worker is an archives ID, so it is compared with the holder's ArchivesID and not
    // with a job number.
    if (row.WorkerID != holder.ArchivesID) {
      SynBatchMessage = ErrorBox(Address, {"非本人项目不能操作换技师", kToTheDesk});
      return false;
    }
  }
  auto worker = data::GetWorkerByShowID(typed);
  if (!worker) {
    SynBatchMessage = ErrorBox(Address, {gofmt::Sprintf("%s不是正确的工号", typed)});
    return false;
  }
  // Compared by archives ID after the lookup, so the typed text itself needn't match the way the
  // row shows its number.
  if (worker->ArchivesID == row.WorkerID) {
    SynBatchMessage = ErrorBox(Address, {"同一技师不用换"});
    return false;
  }
  return changeWorkerNamed(row.ReceiveID, row.ConsumeWorkerID, worker->ArchivesID, typed,
                           data::GetShowIDByWorker(row.WorkerShowID), nullptr, operate);
}

// May run in two rounds. The first passes no state; if the cloud answers with a reminder, the
// command is stored and a question shown. A confirmed round can then hand that reminder back
// through the state argument. True is returned only for a completed change.
bool LogeRule::changeWorkerNamed(const std::string& receiveId, const std::string& consumeWorkerId,
                                 const std::string& workerId, const std::string& workerShowId,
                                 const std::string& oldWorkerShowId, const business::WorkerStateRes* state,
                                 SmartOperate& operate) {
  business::WorkerBusiness workers{HolderOf(operate).ArchivesID};
  bool changed = false;
  auto check = workers.CheckWorkerState(workerId);
  // Code 300 from the state check doesn't stop the change: the change call below gives its own
  // answer, and its reminder is what the staff member gets to confirm.
  if (check.Code == 200 || check.Code == 300) {
    business::ChangeWorkerNamedCommand command{receiveId, consumeWorkerId, workerId, workerShowId, oldWorkerShowId,
                                               state ? std::optional(*state) : std::nullopt};
    auto answer = workers.ChangeWorkerNamedClock(command, 0);
    if (answer.Code == 200) {
      SynBatchMessage = Box(Address, kPromptInfo, {"换技师点钟成功", ChangedRow(oldWorkerShowId, workerShowId)});
      AddVoice(*SynBatchMessage, kVoiceSuccess);
      // The finished change puts the context back to the main state and drops a command stored by
      // an earlier round, so it can't be confirmed again.
      operate.WorkKeyValue = kKeyMain;
      operate.DelBusiness(kValueChangeWorkerNamed);
      changed = true;
    } else if (answer.Code == 300) {
      // A wait of 15 minutes adds the line 预计等待时间15分钟; a wait of 0 adds none, leaving the warning
      // and the question.
      std::vector<std::string> rows{answer.Reminder.WarnMsg};
      if (answer.Reminder.WaitMinutes > 0)
        rows.push_back(gofmt::Sprintf("预计等待时间%d分钟", answer.Reminder.WaitMinutes));
      rows.push_back("是否继续操作！");
      // The reminder goes into the command before it is stored, so the confirmation carries what
      // the staff member was shown.
      command.Res = answer.Reminder;
      operate.AppendBusiness(kValueChangeWorkerNamed, command);
      operate.WorkKeyValue = kKeyBoxOpen;
      SynBatchMessage = Box(Address, kPromptWarning, rows, {{"取消", 127}, {"确认", staff::kKeyChangeNamed}});
    } else {
      SynBatchMessage = FailedChange(Address, answer.Text);
    }
  } else {
    SynBatchMessage = ErrorBox(Address, SplitRows(check.Text), kChangeTextSeconds);
  }
  // Reached by success, reminder and failure alike, so the stored context matches the key value
  // and data set above.
  saveOperate(operate);
  return changed;
}

// First half of changing a row's recommender: fetches the room's recommended technicians, keeps
// them with the row's IDs, and shows them for selection. An error or an empty list leaves the
// context unsaved.
void LogeRule::initAndShowRecommendWorkers(const business::WorkerClockState& row, SmartOperate& operate) {
  const Worker& holder = HolderOf(operate);
  // The room of the context comes first, then the room of its bill; with neither, the ID is empty.
  const std::string roomId = operate.Room ? operate.Room->ID : (operate.Receive ? operate.Receive->RoomID : "");
  // The setting is negated: where recommending oneself is allowed, the second argument is false.
  auto list = business::WorkerBusiness{holder.ArchivesID}.GetRecommendedWokrers(
      roomId, !data::ShopParameter()->Flag("IsAllowPedicureRecommendSelf"));
  if (!list.ok()) {
    SynBatchMessage = ErrorBox(Address, {list.ErrorText()});
    return;
  }
  if (list->empty()) {
    SynBatchMessage = ErrorBox(Address, {"本房间没有推荐技师!"});
    return;
  }
  ChangeRecommendWorker kept;
  kept.Worker.assign(list->begin(), list->end());
  kept.Command.ReceiveID = row.ReceiveID;
  kept.Command.ConsumeWorkerID = row.ConsumeWorkerID;
  kept.Command.OldWorkerShowID = row.WorkerShowID;
  operate.AppendBusiness(kValueRecommendedWorker, kept);
  // Saved before the list is displayed, so the chosen position can be matched to it.
  saveOperate(operate);
  DisplaySelectWorker(Address, kept.Worker);
}

// Second half: turns the chosen position into a technician and sends the row's stored IDs with it.
// The position refers to the kept list, so it is checked against that list's size: with 3 entries,
// 0 to 2 are accepted.
void LogeRule::doChangeRecommendWorker(int pos, SmartOperate& operate) {
  auto kept = operate.TakeOutBusinessAs<ChangeRecommendWorker>(kValueRecommendedWorker);
  if (!kept) {
    SynBatchMessage = MissingContextBox(Address);
    return;
  }
  if (pos < 0 || static_cast<size_t>(pos) >= kept->Worker.size()) {
    SynBatchMessage = ErrorBox(Address, {"推荐技师明细不存在.", "请重试。"});
    return;
  }
  const auto& chosen = kept->Worker[pos];
  // The kept entry must still be known in the local worker data before the cloud is asked.
  if (!data::GetWorkerByArchivesID(chosen.WorkerID)) {
    SynBatchMessage = ErrorBox(Address, {gofmt::Sprintf("%s不是正确的工号", chosen.WorkerShowID)});
    return;
  }
  auto command = kept->Command;
  command.WorkerID = chosen.WorkerID;
  command.WorkerShowID = chosen.WorkerShowID;
  // No reminder has been accepted for this choice, so none may travel with the command.
  command.Res.reset();
  auto answer = business::WorkerBusiness{HolderOf(operate).ArchivesID}.ChangeWorkerNamedClock(command, 2);
  if (answer.Code == 200) {
    // A row without an earlier recommender gets the shorter text that names the new one alone.
    const std::string& old = command.OldWorkerShowID;
    SynBatchMessage = Box(Address, kPromptInfo,
                          {"操作成功", old.empty() ? gofmt::Sprintf("推荐人更改为【%s】", chosen.WorkerShowID)
                                                   : gofmt::Sprintf("推荐人【%s】更改为【%s】", old, chosen.WorkerShowID)});
    AddVoice(*SynBatchMessage, kVoiceSuccess);
    // Only success returns the context to the main state and deletes the kept list; after a
    // failure neither is touched here.
    operate.WorkKeyValue = kKeyMain;
    operate.DelBusiness(kValueRecommendedWorker);
  } else {
    // A reminder is not offered for a recommender: it is a failure with its warning.
    SynBatchMessage = FailedChange(Address, answer.Code == 300 ? answer.Reminder.WarnMsg : answer.Text);
  }
  saveOperate(operate);
}

}  // namespace vdr::work
