// The room rule's commands that are not tied to a card: the selection-list answer (94),
// the custom-menu pre-request (41) and the find-technician key (78).
#include "qellib/common/gofmt/gofmt.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/service/hand_brand.h"
#include "vodaderav/business/calls_members.h"
#include "vodaderav/business/receive.h"
#include "vodaderav/business/worker_dto.h"
#include "vodaderav/work/helpers/clock_pickers.h"
#include "vodaderav/work/helpers/lookups.h"
#include "vodaderav/work/helpers/select_lists.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/rules/smart_work.h"
#include "vodaderav/work/rules/smart_boxes.h"
#include "vodaderav/work/rules/smart_key_values.h"

namespace vdr::work {
namespace {

// Arrives in the same field as a row number, so it has to be tested before the value is used as an
// index.
constexpr int kRowCancel = 255;
constexpr size_t kMembersShown = 5;  // member lists show five members in two columns
constexpr uint8_t kKeyEndOperation = 126;

// A missing list, an empty list and a first entry of another type all give 0. Callers therefore
// see 0 both for "nothing readable" and for row 0.
int FirstValue(const std::shared_ptr<const events::CommandList>& value) {
  if (!value || value->empty()) return 0;
  if (auto* k = std::get_if<events::SelectCommand>(&value->front())) return static_cast<int>(k->KeyValue);
  return 0;
}

// Gives 0 when the context has no card or no staff member. GetCardEnableForWorker has no mask for
// 0, so DisplayWorkerCardEnable then yields an empty reply.
int WorkerCardType(const SmartOperate& op) {
  return op.Card && op.Card->Worker ? op.Card->Worker->CardType : 0;
}

send::SynBatchMessage InvalidChoice(uint8_t address) { return Box(address, kPromptWarning, {"无效选择"}); }

}  // namespace

// Entry point for the answer to a selection list. The row alone means nothing: the stored
// context's WorkKeyValue tells which list was on the screen, so an expired context ends here with
// a request to swipe again.
void LogeRule::recSelectReminderBoxKey(const std::shared_ptr<const events::CommandList>& value) {
  auto operate = getOperate(Address);
  if (!operate) {
    SynBatchMessage = operateExceptMsg(Address, {"操作信息已过期!", "请重新刷卡"});
    return;
  }
  const int row = FirstValue(value);
  if (row == kRowCancel)
    cancelReminderBoxKey(*operate);
  else
    selectReminderBoxKey(row, *operate);
}

// Cancelling a seat choice keeps the context and only puts the staff card's keys back, while
// cancelling a wristband choice drops the context and returns to surface 0. Under other key values
// a cancel changes nothing.
void LogeRule::cancelReminderBoxKey(SmartOperate& operate) {
  if (operate.WorkKeyValue == kKeySeatPick) {
    SynBatchMessage = DisplayWorkerCardEnable(Address, WorkerCardType(operate));
  } else if (operate.WorkKeyValue == kKeyHandBrandPick) {
    removeOperate(Address);
    send::InitUsnSend(Address).SendSufaceToDevice(0);
  }
}

void LogeRule::selectReminderBoxKey(int row, SmartOperate& operate) {
  // Rows count from 0. The unsigned cast turns a negative row into a huge index, so the single
  // upper bound check in each case covers both ends.
  const auto index = static_cast<size_t>(row);
  switch (operate.WorkKeyValue) {
    case kKeyHandBrandPick:
    case kKeyTeaHandBrandPick: {
      auto list = operate.TakeOutBusinessAs<std::vector<service::ReceiveHandBrand>>(kValueHandBrands);
      if (!list) {
        SynBatchMessage = MissingContextBox(Address);
        return;
      }
      if (index >= list->size()) {
        SynBatchMessage = InvalidChoice(Address);
        return;
      }
      const auto& band = (*list)[index];
      // The saved list only supplies the wristband. Its bill is read again because it may have
      // been closed, split or moved since the list was shown; the steps below accept exactly one
      // bill, and only in this room.
      auto bills = business::ReceiveBusiness{OperatorOf(operate)}.GetReceive(band.ID, "HandBrandId");
      if (!bills.ok()) {
        SynBatchMessage = Box(Address, kPromptWarning, {bills.ErrorText()});
        return;
      }
      if (bills->empty()) {
        SynBatchMessage = operateExceptMsg(Address, {"数据已被更新！请重新刷卡"});
        removeOperate(Address);
        return;
      }
      if (bills->size() > 1) {
        SynBatchMessage = Box(Address, kPromptWarning, {gofmt::Sprintf("手牌%s存在多单", band.ShowID), "请到前台处理！"});
        removeOperate(Address);
        return;
      }
      const auto& bill = bills->front();
      // A context without a room is treated like a bill in another room: the context is dropped
      // and the card must be swiped again.
      if (!operate.Room || bill.RoomID != operate.Room->ID) {
        SynBatchMessage = operateExceptMsg(
            Address, {gofmt::Sprintf("【手牌%s】已转入【房间%s】", band.ShowID, bill.RoomShowID), "请重新刷卡！"});
        removeOperate(Address);
        return;
      }
      operate.Receive = getReceiveInfoByReceive(bill);
      operate.Receive->JoinID.clear();
      // The clock belonged to the earlier bill. It is cleared for every card, since only
      // technician and small-item cards look up a new one below.
      operate.ClockInfo.reset();
      // Must be read before WorkKeyValue is overwritten on the next line, or the tea path could no
      // longer be told apart.
      const bool tea = operate.WorkKeyValue == kKeyTeaHandBrandPick;
      operate.WorkKeyValue = kKeyMain;
      if (tea) {
        send::InitUsnSend(Address).SendSufaceToDevice(1);
      } else {
        const int cardType = operate.Card ? operate.Card->CardType : 0;
        if ((cardType == kCardTechnician || cardType == kCardSmallItem) && operate.Card->Worker)
          if (auto clock = getReceiveWorkerClockInfo(bill, operate.Card->Worker->ArchivesID))
            operate.ClockInfo = std::make_shared<WorkerClockInfo>(*clock);
        SynBatchMessage = DisplayWorkerCardEnable(Address, cardType);
      }
      // Both paths store the chosen bill with kKeyMain, so later keys act on this bill and a
      // repeated row answer no longer matches a list.
      saveOperate(operate);
      return;
    }
    case kKeyBathHandBrandPick: {
      auto list = operate.TakeOutBusinessAs<std::vector<service::ReceiveHandBrand>>(kValueHandBrands);
      if (!list) return;
      if (index >= list->size()) {
        SynBatchMessage = InvalidChoice(Address);
        return;
      }
      // This step is keyed by the number shown on the wristband, not by its ID as in the bill
      // lookup above.
      taskSelectCardBindHandBrandId((*list)[index].ShowID, operate);
      return;
    }
    case kKeySeatPick: {
      auto seats = operate.TakeOutBusinessAs<std::vector<std::string>>(kValueSeats);
      if (!seats) return;
      // A row past the last seat is no error here: the staff card's normal keys come back and the
      // seat stays as it was.
      if (index >= seats->size()) {
        SynBatchMessage = DisplayWorkerCardEnable(Address, WorkerCardType(operate));
        return;
      }
      if (!operate.Receive) {
        SynBatchMessage = operateExceptMsg(Address, {"操作异常，请检查。", "接待信息为空,请重新刷卡"});
        return;
      }
      // Seat numbers start at 1 while rows start at 0, so row 2 stores seat 3 and the line below
      // shows the text of seats[2].
      operate.Receive->SeatNumber = row + 1;
      saveOperate(operate);
      send::DisplayCustom line;
      line.X = 120;
      line.Y = 5;
      line.FontSize = 24;
      line.Color = 3;
      line.Content = gofmt::Sprintf("当前:%s", (*seats)[index]);
      send::InitUsnSend(Address).DisplayCustomInfoToDevice({line});
      return;
    }
    case kKeyMemberList: {
      // Rows 0-4 are the card numbers, rows 5-9 the balances of the same five members.
      const size_t member = index >= kMembersShown ? index - kMembersShown : index;
      // The flag selects both the context key and the record type, so it must agree with the list
      // that was saved. Row 7 gives member 2, the same as row 2; row 12 gives member 7, which the
      // limit of five refuses even when the list is longer.
      if (data::SystemParameter()->Flag("IsShowCaseHistory")) {
        auto list = operate.TakeOutBusinessAs<std::vector<business::ClientAnaphylaxisDTO>>(kValueClientAnaphylaxis);
        if (!list) {
          SynBatchMessage = MissingContextBox(Address);
        } else if (member >= std::min(list->size(), kMembersShown)) {
          SynBatchMessage = InvalidChoice(Address);
        } else {
          DisplayClientAnaphylaxis(Address, (*list)[member]);
        }
        return;
      }
      auto list = operate.TakeOutBusinessAs<std::vector<business::ClientInfoDTO>>(kValueClients);
      if (!list) {
        SynBatchMessage = MissingContextBox(Address);
      } else if (member >= std::min(list->size(), kMembersShown)) {
        SynBatchMessage = InvalidChoice(Address);
      } else {
        showClientInfo((*list)[member]);
      }
      return;
    }
    case kKeyRoomCheckTypes: {
      auto list = operate.TakeOutBusinessAs<std::vector<business::RoomCheckTypeDTO>>(kValueRoomCheckTypes);
      if (!list) {
        SynBatchMessage = MissingContextBox(Address);
      } else if (index >= list->size()) {
        SynBatchMessage = InvalidChoice(Address);
      } else {
        selectRoomCheckType((*list)[index].Name, operate);
      }
      return;
    }
    // Any other key value has no list waiting, so the answer is ignored without a reply.
    default: return;
  }
}

// Value 1 is the one menu command accepted, and an unreadable answer counts as 0 and is refused. A
// tea server's card leads to the tea screen, other cards or none to surface 1.
void LogeRule::recSurfaceCode(const std::shared_ptr<const events::CommandList>& value) {
  if (FirstValue(value) != 1) {
    SynBatchMessage = Box(Address, kPromptWarning, {"不支持的菜单命令"});
    return;
  }
  auto operate = getOperate(Address);
  if (!operate) {
    SynBatchMessage = operateExceptMsg(Address, {"操作信息已过期!", "请重新刷卡"});
    return;
  }
  if (operate->Card && operate->Card->CardType == kCardTeaServer)
    surfaceTea(*operate);
  else
    send::InitUsnSend(Address).SendSufaceToDevice(1);
}

void LogeRule::recMainMenuKey(const std::shared_ptr<const events::CommandList>&) {
  if (!data::ShopParameter()->Flag("IsReadCardAndPressMenu")) {
    SynBatchMessage = Box(Address, kPromptWarning, {"系统不允许查找技师"});
    return;
  }
  // Whatever the terminal waited for is replaced by the search.
  auto operate = NewOperate(Address, nullptr, nullptr);
  // The search waits for a staff card under this key value for 15 seconds, the same time the box
  // below stays up.
  operate.SetWorkerUseExpired(kKeyFindWorker, std::chrono::seconds(15));
  saveOperate(operate);
  SynBatchMessage = Box(Address, kPromptSwipe, {"查找技师请刷员工卡授权.."}, {{"确认", kKeyEndOperation}}, 15);
}

}  // namespace vdr::work
