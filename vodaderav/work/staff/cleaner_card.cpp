// The cleaner's card at a room terminal: asks whether the room is clean or runs the room's
// cleaning at once (after taking the bills out of the room, for a cleaner with the clearing
// right); recording a finished cleaning is also the floor manager's and tea server's key 48.
#include "vodaderav/data/parameters.h"
#include "vodaderav/business/rooms.h"
#include "vodaderav/work/helpers/lookups.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/rules/smart_room_control.h"
#include "vodaderav/work/rules/smart_work.h"
#include "vodaderav/work/staff/staff_card_steps.h"
#include "vodaderav/work/rules/smart_boxes.h"
#include "vodaderav/work/rules/smart_key_values.h"

namespace vdr::work {
namespace {

using namespace staff;

constexpr int kDepurateAsk = 2;
constexpr int kDepurateFinished = 1;

void AttachRoomControl(send::SynBatchMessage& reply, const std::string& roomId, int state) {
  if (auto control = checkRoomSmartControl(roomId, state)) {
    reply.IsSendSmartControl = true;
    reply.SmartControl = control;
  }
}

}  // namespace

void LogeRule::dustManReadCard(std::shared_ptr<Worker> worker, std::shared_ptr<service::RoomInfo> room) {
  const auto shop = data::ShopParameter();
  if (shop->Int("DepurateType") == kDepurateAsk) {
    auto operate = StaffContext(Address, room, worker);
    operate.WorkKeyValue = kKeyCleanedQuestion;
    saveOperate(operate);
    SynBatchMessage = Box(Address, kPromptInfo, {"房间是否已经清洁完毕?"}, {{"是", kKeyCleaned}, {"否", kKeyCancel}});
    return;
  }
  if (shop->Flag("IsDustManCleanRoomID") && HasRight(*worker, 0)) {
    auto bills = RoomBills(room->ID, "");
    if (!bills.ok()) {
      SynBatchMessage = Box(Address, kPromptWarning, {bills.ErrorText()});
      return;
    }
    if (!bills->empty()) {
      // A room whose bills stay in it is not cleaned.
      auto st = business::RoomsBusiness{worker->ArchivesID}.ReceivesOutRoom(room->ID);
      if (!st.ok()) {
        SynBatchMessage = Box(Address, kPromptWarning, {"清房发生异常！", st.ErrorText()});
        return;
      }
    }
  }
  auto [reply, state] = processRoomDepurate(*worker, *room);
  SynBatchMessage = reply;
  if (state < 0) return;
  auto operate = StaffContext(Address, room, worker);
  operate.WorkKeyValue = kKeyBoxOpen;
  saveOperate(operate);
  AttachRoomControl(*SynBatchMessage, room->ID, state);
}

void LogeRule::dustManReceiveReminderBox(uint8_t, int value, SmartOperate& operate) {
  if (operate.WorkKeyValue == kKeyCleanedQuestion && value == kKeyCleaned) return workerCleanRoomState(operate);
  if (operate.WorkKeyValue == kKeyBoxOpen && value == kKeyRoomStates) return jumpToRoomState(operate);
}

void LogeRule::workerCleanRoomState(SmartOperate& operate) {
  if (!operate.Room) {
    SynBatchMessage = MissingContextBox(Address);
    return;
  }
  auto res = business::RoomsBusiness{OperatorOf(operate)}.RoomDepurate(operate.Room->ID, kDepurateFinished, 0);
  if (!res.ok()) {
    SynBatchMessage = Box(Address, kPromptWarning, {"清扫发生错误！", res.ErrorText()});
    return;
  }
  SynBatchMessage = Box(Address, kPromptInfo, {"房间打扫成功! 谢谢"});
  AddVoice(*SynBatchMessage, kVoiceCleaningEnds);
  if (res->DepurateCode == 200) AttachRoomControl(*SynBatchMessage, operate.Room->ID, 0);
  SynBatchMessage->IsJumpToOtherSuface = true;
  SynBatchMessage->OtherSufaceCode = 0;
  removeOperate(Address);
}

}  // namespace vdr::work
