// The floor manager's card at a room terminal: the menu of the room's bill, picking the
// customer among several bills, or for an empty room opening a bill, the reservation, the
// cleaning or the room check; and the manager's dialog keys.
#include "qellib/common/gofmt/gofmt.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/business/calls_members.h"
#include "vodaderav/business/rooms.h"
#include "vodaderav/work/helpers/open_receive.h"
#include "vodaderav/work/helpers/select_lists.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/rules/smart_work.h"
#include "vodaderav/work/staff/staff_card_steps.h"
#include "vodaderav/work/rules/smart_boxes.h"
#include "vodaderav/work/rules/smart_key_values.h"

namespace vdr::work {
namespace {

using namespace staff;

constexpr int kDestineByRoom = 5;
constexpr const char* kRoomCheckedOut = "已结账";

// The manager's bill reference: the bill without its group.
std::shared_ptr<ReceiveInfo> ManagerReceive(const business::ReceiveDTO& bill) {
  auto receive = getReceiveInfoByReceive(bill);
  receive->JoinID.clear();
  return receive;
}

}  // namespace

void LogeRule::ministerReadCard(std::shared_ptr<Worker> worker, std::shared_ptr<service::RoomInfo> room) {
  const auto shop = data::ShopParameter();
  const int useHandBrand = shop->Int("IsUseHandbrand");
  auto bills = RoomBills(room->ID, worker->ArchivesID);
  if (!bills.ok()) {
    SynBatchMessage = Box(Address, kPromptWarning, {bills.ErrorText()});
    return;
  }
  if (!bills->empty()) {
    if (shop->Flag("IsHandBrandOverTimeAwoke")) {
      auto [rows, over] = checkHandBrandOverTime(shop->Int("HandBrandOverTimeOut"), *bills);
      if (over) {
        SynBatchMessage = Box(Address, kPromptWarning, rows);
        return;
      }
    }
    auto operate = StaffContext(Address, room, worker);
    auto menuOn = [&](const business::ReceiveDTO& bill) {
      operate.Receive = ManagerReceive(bill);
      operate.WorkKeyValue = kKeyMain;
      if (auto menu = DisplayWorkerCardEnable(Address, kCardFloorManager)) SynBatchMessage = *menu;
    };
    if (bills->size() == 1) {
      menuOn(bills->front());
    } else if (Smart.Type == kKindKeypad) {
      operate.SetWorkerUseExpired(kKeyKeypadHandBrand, std::chrono::seconds(16));
      send::InitUsnSend(Address).SendNumberBox(kNumberBoxHandBrand);
    } else if (useHandBrand == 2 && shop->Flag("SwingHandbrandCardDirectLogin")) {
      operate.SetWorkerUseExpired(kKeyWaitHandBrand, std::chrono::seconds(16));
      SynBatchMessage = Box(Address, kPromptSwipe, {"请刷客人手牌,进入操作"}, {{"取消", kKeyEnd}}, 15);
    } else if (useHandBrand != 0) {
      SynBatchMessage = getSelectHandBrandMsg(kKeyHandBrandPick, operate);
    } else {
      menuOn(bills->front());
    }
    saveOperate(operate);
    return;
  }

  auto operate = StaffContext(Address, room, worker);
  operate.WorkKeyValue = kKeyBoxOpen;
  if (shop->Flag("IsDestineCombineWorkerQueue")) {
    // An unreadable reservation list counts as none.
    auto destines = business::DestineOrderBusiness{}.GetDestineInfo(kDestineByRoom, room->ID);
    if (destines.ok() && !destines->empty()) {
      const auto& r = destines->front();
      std::vector<std::string> rows{gofmt::Sprintf("【房间%s】 已预约", room->ShowID), gofmt::Sprintf("姓名:%s", r.Name),
                                    gofmt::Sprintf("时间:%s", r.StartDateTime)};
      if (useHandBrand != 0) {
        rows.push_back("开单,请先刷客人手牌。");
        SynBatchMessage = Box(Address, kPromptWarning, rows);
        return;
      }
      rows.push_back("是否处理预约?");
      SynBatchMessage = Box(Address, kPromptWarning, rows, {{"否", kKeyCancel}, {"处理", kKeyDestine}});
      operate.AppendBusiness(kValueDestine, destines.value());
      saveOperate(operate);
      return;
    }
  }
  if (useHandBrand != 0 && useHandBrand != 3) {
    if (Smart.Type == kKindArea) {
      operate.WorkKeyValue = kKeyAreaWaitHandBrand;
      SynBatchMessage = Box(Address, kPromptInfo,
                            {gofmt::Sprintf("【房间%s】开单时间:%s", room->ShowID, NowHourMinute()), "是否开单？",
                             "绑定开单请刷手牌"},
                            {{"取消", kKeyCancel}, {"确认", kKeyOpenBill}});
    } else if (shop->Flag("IsCheckupDepurate")) {
      SynBatchMessage = Box(Address, kPromptInfo, {"房间没有手牌开房", "是否检查房间?"},
                            {{"取消", kKeyCancel}, {"确认", kKeyCheckRoom}});
    } else {
      SynBatchMessage = Box(Address, kPromptInfo, {"房间没有手牌开房", "是否更新房间状态?"},
                            {{"取消", kKeyCancel}, {"确认", kKeyCleanRoom}});
    }
  } else {
    auto [state, st] = business::RoomsBusiness{worker->ArchivesID}.GetRoomState(room->ID);
    if (!st.ok()) {
      SynBatchMessage = Box(Address, kPromptWarning, {st.ErrorText(), st.ErrorText()});
      return;
    }
    if (state == kRoomCheckedOut)
      SynBatchMessage = Box(Address, kPromptInfo, {gofmt::Sprintf("【房间%s】已结账，时间:%s", room->ShowID, NowHourMinute())},
                            {{"开新单", kKeyOpenBill}, {"打扫房间", kKeyCleanRoom}});
    else
      SynBatchMessage = Box(Address, kPromptInfo,
                            {gofmt::Sprintf("【房间%s】时间:%s", room->ShowID, NowHourMinute()), "是否开单？"},
                            {{"取消", kKeyCancel}, {"确认", kKeyOpenBill}});
  }
  saveOperate(operate);
}

void LogeRule::ministerReceiveReminderBox(uint8_t, int value, SmartOperate& operate) {
  auto worker = ContextWorker(operate);
  // The area terminal's open question: its key opens the bill without wristband.
  if (operate.WorkKeyValue == kKeyAreaWaitHandBrand && value == kKeyOpenBill) {
    SynBatchMessage = openReceive(Address, worker, "", "", nullptr, operate);
    return;
  }
  if (operate.WorkKeyValue != kKeyBoxOpen) return;
  switch (value) {
    case kKeyOpenBill:
      // A wristband typed at the keypad's no-bill question rides on the context's card.
      SynBatchMessage = openReceive(Address, worker, "", ChosenDestineID(operate),
                                    operate.Card ? operate.Card->HandBrand : nullptr, operate);
      return;
    case kKeyDestine:
      if (worker) taskWorkerReadCardDealWithDestine(worker, operate);
      return;
    case kKeyBindMember: bandingClientToReceive(operate); return;
    case kKeyCleanRoom: workerCleanRoomState(operate); return;
    case kKeyCheckRoom:
      // The room-check question has no step of its own: its key closes it like "取消".
      cleanOperate(operate);
      send::InitUsnSend(Address).CommitSuccessBox();
      return;
    case kKeyBooking:
    case kKeyDispatch:
    case kKeyChangeNamed: confirmStaffReminder(value, operate); return;
    case kKeyRoomStates: jumpToRoomState(operate); return;
    case kKeyResetRoom: resetRoomWithRight(operate); return;
    default: return;
  }
}

}  // namespace vdr::work
