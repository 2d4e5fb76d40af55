// The restaurant counter: a customer's wristband is verified (or offered a bill that
// belongs to no room), then a staff card acts on that bill: its service rows and the
// deletion of items within the shop's limits, or tea and potion orders.
#include <cmath>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/utils/utils.h"
#include "vodaderav/data/goods.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/business/goods.h"
#include "vodaderav/business/receive.h"
#include "vodaderav/work/helpers/clock_list.h"
#include "vodaderav/work/helpers/clock_delete.h"
#include "vodaderav/work/helpers/lookups.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/rules/smart_boxes.h"
#include "vodaderav/work/rules/smart_key_values.h"
#include "vodaderav/work/wristband/wristband_steps.h"

namespace vdr::work {
namespace {

using std::chrono::seconds;

constexpr uint8_t kRestaurantKeyMenu = 147;
constexpr int64_t kActionDelete = 1;
// Top of the range 0 to 7 that recWorkerClock answers with a refusal, apart from the delete;
// numbers outside it get no reply.
constexpr int64_t kLastRefusedAction = 7;

// These four card types are also spelled out in the warning of workerReadCard, so a change here
// needs the same change to that text.
bool IsRestaurantStaff(int cardType) {
  return cardType == kCardFloorManager || cardType == kCardTechnician || cardType == kCardTeaServer ||
         cardType == kCardSmallItem;
}

send::SynBatchMessage SwipeStaffBox(uint8_t address, std::vector<std::string> rows) {
  return Box(address, kPromptSwipe, rows, {{"取消", kKeyCancel}}, 15);
}

}  // namespace

// The shop settings and the activation check come before the bill query. Then the number of bills
// decides: one goes on to the staff card, several stop the flow because the right one can't be
// told, and none offers a new bill only if IsThermaeRoomOpenReceive is on.
void RestaurantRule::checkOtherCardId(std::shared_ptr<HandBrand> handBrand) {
  if (data::ShopParameter()->Int("IsUseHandbrand") == 0) {
    SynBatchMessage = Box(Address, kPromptWarning, {"系统设置:不允许使用手牌！"});
    return;
  }
  if (data::ShopParameter()->Flag("EnableHandBrandActivate")) {
    if (auto refusal = HandBrandActivationRefusal(Address, handBrand->ID)) {
      SynBatchMessage = refusal;
      return;
    }
  }
  auto bills = business::ReceiveBusiness{}.GetReceive(handBrand->ID, "HandBrandId");
  if (!bills.ok()) {
    SynBatchMessage = Box(Address, kPromptWarning, {bills.ErrorText()});
  } else if (bills->size() == 1) {
    handbrandReadCardAfterOpenReceive(bills->front(), handBrand);
  } else if (bills->size() > 1) {
    SynBatchMessage =
        Box(Address, kPromptWarning, {gofmt::Sprintf("手牌%s存在多单", handBrand->ShowID), "无法继续操作！"});
  } else if (data::ShopParameter()->Flag("IsThermaeRoomOpenReceive")) {
    // This context holds the wristband but no bill. openHandBrandReceive tests for just that
    // state, together with kKeyBoxOpen, before it opens one.
    auto operate = NewOperate(Address, nullptr, initHandBrandCard(handBrand));
    operate.WorkKeyValue = kKeyBoxOpen;
    SynBatchMessage = Box(Address, kPromptInfo, {gofmt::Sprintf("手牌未开单,客人手牌: %s", handBrand->ShowID), "是否开单？"},
                          {{"取消", kKeyCancel}, {"确认", kBoxOpenBill}});
    saveOperate(operate);
  } else {
    SynBatchMessage = Box(Address, kPromptWarning, {"手牌未开单, 请先开单！"});
  }
}

void RestaurantRule::handbrandReadCardAfterOpenReceive(const business::ReceiveDTO& receive,
                                                       std::shared_ptr<HandBrand> handbrand) {
  // A new wristband starts a new conversation: nothing of an earlier one carries over.
  auto operate = NewOperate(Address, nullptr, initHandBrandCard(handbrand));
  operate.Receive = getReceiveInfoByReceive(receive);
  SynBatchMessage = SwipeStaffBox(Address, {gofmt::Sprintf("【手牌%s】【房间%s】", handbrand->ShowID, receive.RoomShowID),
                                            gofmt::Sprintf("【团体号%s】验证成功", receive.GroupID), "刷员工卡操作.."});
  // For 16 seconds the next staff card belongs to this bill; workerReadCard accepts a card only
  // while the context is at kKeyWaitMinister.
  operate.SetWorkerUseExpired(kKeyWaitMinister, seconds(16));
  saveOperate(operate);
}

void RestaurantRule::openHandBrandReceive(SmartOperate& operate) {
  // Only the wristband's own "是否开单？" question opens a bill here.
  if (operate.WorkKeyValue != kKeyBoxOpen || !operate.Card || operate.Card->CardType != kCardHandBrand ||
      !operate.Card->HandBrand || operate.Receive)
    return;
  const auto band = operate.Card->HandBrand;
  // Only the wristband's id is passed and the other arguments stay empty, since this bill belongs
  // to no room.
  auto opened = business::ReceiveBusiness{}.ProcessInvoiceRoom("", band->ID, "", "", "");
  if (!opened.ok()) {
    SynBatchMessage = Box(Address, kPromptWarning, {opened.ErrorText()});
    return;
  }
  // The new bill is read back for its room and group; one that cannot be read leaves the
  // context as it was.
  auto fresh = ReadOpenedReceive(*opened);
  if (!fresh) {
    SynBatchMessage = Box(Address, kPromptWarning, {kServerFault});
    return;
  }
  operate.Receive = getReceiveInfoByReceive(*fresh);
  SynBatchMessage = SwipeStaffBox(Address, {gofmt::Sprintf("【手牌%s】开单成功", band->ShowID), "刷员工卡操作.."});
  AddVoice(*SynBatchMessage, kVoiceSuccess);
  // From here the path is the same as for a wristband that already had a bill. The new state and
  // the stored bill also make a second press of the confirm key fail the test at the top, so it
  // opens no second bill.
  operate.SetWorkerUseExpired(kKeyWaitMinister, seconds(16));
  saveOperate(operate);
}

// Second half of the conversation: it needs the context left by a wristband and refuses a staff
// card swiped first. A wrong card type leaves the stored context unchanged, so a permitted card
// can still follow while the wait lasts.
void RestaurantRule::workerReadCard(std::shared_ptr<Worker> worker) {
  auto operate = getOperate(Address);
  if (!operate || operate->WorkKeyValue != kKeyWaitMinister) {
    SynBatchMessage = Box(Address, kPromptWarning, {"请先刷客人手牌进行验证"});
    return;
  }
  if (!IsRestaurantStaff(worker->CardType)) {
    SynBatchMessage = Box(Address, kPromptWarning, {"餐厅只能刷以下几种卡:", "领班卡、技师卡、小项卡、茶水卡"});
    return;
  }
  // The staff card replaces the wristband in the context, while the bill stays. Later steps
  // therefore reach the wristband through Receive, and the card type now stops
  // openHandBrandReceive from acting on this kKeyBoxOpen.
  operate->Card = initWorkerCard(worker);
  operate->WorkKeyValue = kKeyBoxOpen;
  const std::string band = operate->Receive ? operate->Receive->HandBrandShowID : "";
  const std::string room = operate->Receive ? operate->Receive->RoomShowID : "";
  SynBatchMessage = Box(Address, kPromptWarning, {gofmt::Sprintf("手牌:%s 房间:%s", band, room), "点击菜单继续操作"},
                        {{"取消", kKeyEnd}, {"菜单", kRestaurantKeyMenu}});
  saveOperate(*operate);
}

// Shows the service rows of the bill in the context. Without a card the type passed to the screen
// is 0.
void RestaurantRule::surfaceWorkerClock(SmartOperate& operate) {
  if (!operate.Receive) {
    SynBatchMessage = operateExceptMsg(Address, {"操作异常，请检查。", "接待信息为空"});
    return;
  }
  const int cardType = operate.Card ? operate.Card->CardType : 0;
  auto rows = ReadClockList(operate, TakeClockListKey(operate));
  if (!rows.ok()) {
    SynBatchMessage = Box(Address, kPromptWarning, {rows.ErrorText()});
  } else if (rows->empty()) {
    SynBatchMessage = Box(Address, kPromptWarning, {"没有员工上钟信息!"});
  } else {
    SynBatchMessage = DisplayWorkerClockState(Address, cardType, *rows);
  }
  // Saved after all three outcomes, because the list key has been taken from the context by then,
  // and recWorkerClock later looks for its rows in the stored context.
  saveOperate(operate);
}

// Handles the terminal's answer to the clock list. The position it sends is an index into the rows
// kept in the context, not an id, so the stored list must match the one on the screen.
void RestaurantRule::recWorkerClock(const std::shared_ptr<const events::CommandList>& value) {
  auto operate = getOperate(Address);
  if (!operate) {
    SynBatchMessage = operateExceptMsg(Address, {"操作信息已过期!", "请重新刷卡"});
    return;
  }
  auto rows = operate->TakeOutBusinessAs<std::vector<business::WorkerClockState>>(kValueWorkerClockState);
  if (!rows) {
    SynBatchMessage = MissingContextBox(Address);
    return;
  }
  if (rows->empty()) {
    SynBatchMessage = Box(Address, kPromptWarning, {"没有派工明细.", "请返回重试。"});
    return;
  }
  const events::ClockCommand* action = nullptr;
  // If the list holds several clock commands, the last one counts; if it holds none, the method
  // ends without a reply.
  if (value)
    for (const auto& element : *value)
      if (auto* a = std::get_if<events::ClockCommand>(&element)) action = a;
  if (!action) return;
  // Actions 6 and 7 don't refer to a row, so their position isn't checked. For the others, a list
  // of 3 rows accepts positions 0 to 2 and refuses 3.
  const bool needsRow = action->Action != 6 && action->Action != 7;
  if (needsRow && (action->Pos < 0 || static_cast<size_t>(action->Pos) >= rows->size())) {
    SynBatchMessage = Box(Address, kPromptWarning, {"派工明细不存在.", "请返回重试。"});
    return;
  }
  if (action->Action == kActionDelete) {
    // As on the room terminals: the list is read again and sent, so that the terminal and
    // the stored list agree on the rows after the deleted one.
    if (workerClockDeleteGoods((*rows)[action->Pos], *operate))
      ReshowClockList(Address, *operate, std::move(*rows), static_cast<size_t>(action->Pos));
    return;
  }
  // Deletion has returned above, so the rest of 0 to 7 is refused here.
  if (action->Action >= 0 && action->Action <= kLastRefusedAction)
    SynBatchMessage = Box(Address, kPromptWarning, {"餐厅设备不支持此操作!"});
}

// Returns true only once the item is deleted, which tells recWorkerClock to show the list again.
// Each path sets a reply, so on false the caller leaves the box as it is.
bool RestaurantRule::workerClockDeleteGoods(const business::WorkerClockState& clockState, SmartOperate& operate) {
  auto refuse = [this](std::vector<std::string> rows) {
    SynBatchMessage = Box(Address, kPromptWarning, rows);
    return false;
  };
  auto worker = operate.Card ? operate.Card->Worker : nullptr;
  if (!worker) {
    SynBatchMessage = MissingContextBox(Address);
    return false;
  }
  // Card can be read without a test here, because a worker was found and it can only have come
  // from the card. The limits are checked before the delete, which is made in the worker's name.
  if (auto refusal = ClockDeleteRefusal(clockState, *worker, operate.Card->CardType, false)) return refuse(*refusal);
  auto st = business::GoodsBusiness{worker->ArchivesID}.DeleteConsumeGoods(clockState.ReceiveID, clockState.ConsumeID);
  if (!st.ok()) {
    SynBatchMessage = Box(Address, kPromptWarning, {"删除失败！", st.ErrorText()});
    return false;
  }
  SynBatchMessage = Box(Address, kPromptInfo, {"项目删除成功!"});
  AddVoice(*SynBatchMessage, kVoiceSuccess);
  return true;
}

}  // namespace vdr::work
