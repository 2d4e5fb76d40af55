// The washroom's cleaning check: a cleaner or floor manager swipes to record that the
// terminal's own room was checked against the cloud's cleaning reminder. The only context
// is the question whether to record a cleaning anyway (key value 46).
#include "vodaderav/data/parameters.h"
#include "vodaderav/business/receive.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/rules/smart_work.h"
#include "vodaderav/work/rules/smart_boxes.h"
#include "vodaderav/work/rules/smart_key_values.h"

namespace vdr::work {
namespace {

constexpr int kCleaningCheck = 1;    // the record type the washroom writes
constexpr int kAskWhenRefused = 2;   // DepurateType: ask before recording anyway
constexpr uint8_t kKeyYes = kKeyRecordCleanAgain;
constexpr uint8_t kKeyNo = 127;

send::SynBatchMessage CleanedBox(uint8_t address) {
  auto reply = Box(address, kPromptInfo, {"房间打扫成功! 谢谢"});
  AddVoice(reply, kVoiceCleaningEnds);
  return reply;
}

}  // namespace

void RemindCleanRule::workerReadCard(std::shared_ptr<Worker> worker) {
  if (worker->CardType != kCardFloorManager && worker->CardType != kCardCleaner) {
    SynBatchMessage = Box(Address, kPromptWarning, {"非清理卡和领班卡不能操作！"});
    return;
  }
  const business::ReceiveBusiness bills{worker->ArchivesID};
  if (!bills.CheckRemindSchemeForRoomID(Smart.RoomID, worker->ArchivesID, kCleaningCheck)) {
    SynBatchMessage = Box(Address, kPromptWarning, {"自动提醒卫生检查！没有开启"});
    return;
  }
  dealWithRemindClean(worker, Smart.RoomID);
}

void RemindCleanRule::dealWithRemindClean(std::shared_ptr<Worker> worker, const std::string& roomID) {
  const business::ReceiveBusiness bills{worker->ArchivesID};
  auto reading = bills.UpdateCleanBill(roomID, worker->ArchivesID, kCleaningCheck);
  if (reading.Done) {
    SynBatchMessage = CleanedBox(Address);
    return;
  }
  if (data::ShopParameter()->Int("DepurateType") != kAskWhenRefused) {
    SynBatchMessage = Box(Address, kPromptWarning, {reading.Text});
    return;
  }
  auto operate = GetOperate(Address, nullptr, initWorkerCard(worker));
  operate.WorkKeyValue = kKeyRecordCleanAgain;
  SynBatchMessage = Box(Address, kPromptWarning, {reading.Text, "您确认要继续记录清扫吗?"},
                        {{"是", kKeyYes}, {"否", kKeyNo}});
  saveOperate(operate);
}

void RemindCleanRule::dustManClean(std::shared_ptr<Worker> worker, SmartOperate& operate) {
  // Only the standing question records: a repeated key (or one after the context moved on)
  // must not record the cleaning twice.
  if (operate.WorkKeyValue != kKeyRecordCleanAgain || !worker) return;
  setOperateMain(operate);
  const business::ReceiveBusiness bills{worker->ArchivesID};
  if (bills.AddCleanBill(Smart.RoomID, worker->ArchivesID, kCleaningCheck))
    SynBatchMessage = CleanedBox(Address);
  else
    SynBatchMessage = Box(Address, kPromptWarning, {"清扫发生错误！"});
}

}  // namespace vdr::work
