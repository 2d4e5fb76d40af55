/*
 * Adds tea and potion orders to a bill, and handles the tea server's card, tea screen and delivery
 * key. procPotion, procTea and recTeaKeyValue start from the context stored for the address, so an
 * earlier step must have saved it with the bill or tea lines they need. surfaceTea prepares such a
 * context, by taking the room's only bill or offering a wristband list. The announcement hook is
 * shared by the whole process and guarded by a mutex.
 */
#include "vodaderav/work/helpers/tea_orders.h"

#include <mutex>

#include "qellib/tools/pool/pool.h"
#include "vodaderav/data/goods.h"
#include "vodaderav/data/rooms.h"
#include "vodaderav/service/operating_dto.h"
#include "vodaderav/service/room.h"
#include "vodaderav/business/goods.h"
#include "vodaderav/business/receive.h"
#include "vodaderav/work/helpers/lookups.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/work/helpers/select_lists.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/rules/smart_operate.h"
#include "vodaderav/work/rules/smart_work.h"
#include "vodaderav/work/rules/smart_boxes.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::work {

namespace {

std::mutex& HookMutex() {
  static NoDestroy<std::mutex> mu;
  return *mu;
}
PlayVoiceHook& Hook() {
  static NoDestroy<PlayVoiceHook> hook;
  return *hook;
}
// Returns a copy so that the lock is released before the hook is used. A slow hook then can't
// block SetPlayVoice, and a hook that calls SetPlayVoice can't deadlock.
PlayVoiceHook CurrentHook() {
  std::lock_guard lock(HookMutex());
  return Hook();
}

// Keeps the order of the goods commands and skips other kinds. A null list gives no items, and
// procPotion and procTea still pass that empty list on.
std::vector<business::GoodsAmountCommand> Items(const std::shared_ptr<const events::CommandList>& value) {
  std::vector<business::GoodsAmountCommand> out;
  if (!value) return out;
  for (const auto& e : *value)
    if (auto* g = std::get_if<events::GoodsCommand>(&e)) out.push_back({g->GoodsId, static_cast<int>(g->Amount)});
  return out;
}

const std::vector<std::string> kExpired{"操作信息已过期!", "请重新刷卡"};
const std::vector<std::string> kNoBill{"操作异常，请检查。", "接待信息为空"};

}  // namespace

void SetPlayVoice(PlayVoiceHook hook) {
  std::lock_guard lock(HookMutex());
  Hook() = std::move(hook);
}

send::SynBatchMessage procPotion(uint8_t address, const std::shared_ptr<const events::CommandList>& value) {
  const auto items = Items(value);
  auto operate = getOperate(address);
  if (!operate) return operateExceptMsg(address, kExpired);
  if (!operate->Receive) return operateExceptMsg(address, kNoBill);
  auto st = business::GoodsBusiness{OperatorOf(*operate)}.AddConsumeSpice(operate->Receive->ReceiveID, items);
  if (!st.ok()) return Box(address, kPromptWarning, {st.ErrorText()});
  auto reply = Box(address, kPromptInfo, {"加药水成功"});
  AddVoice(reply, kVoiceSuccess);
  return reply;
}

send::SynBatchMessage procTea(uint8_t address, const std::shared_ptr<const events::CommandList>& value) {
  auto operate = getOperate(address);
  if (!operate) return operateExceptMsg(address, kExpired);
  const auto items = Items(value);
  if (!operate->Receive) return operateExceptMsg(address, kNoBill);
  const int seatNumber = operate->Receive->SeatNumber;
  const std::string seat = seatNumber > 0 ? std::to_string(seatNumber) : "";
  auto st = business::GoodsBusiness{OperatorOf(*operate)}.AddCommomTeabill(operate->Receive->ReceiveID, seat, items);
  if (!st.ok()) return Box(address, kPromptWarning, {st.ErrorText()});
  auto reply = Box(address, kPromptInfo, {"点茶水成功!"});
  AddVoice(reply, kVoiceSuccess);
  if (operate->Room) {
    // One copy serves the whole order, so a hook set meanwhile affects later orders only. The
    // tasks capture the hook and their parameters by value because they may outlive this call.
    if (auto hook = CurrentHook()) {
      for (const auto& item : items) {
        VoiceParam p;
        p.RoomID = operate->Room->ID;
        p.GoodsID = item.GoodsId;
        p.Amount = item.Amount;
        (void)pool::SubmitDefault([hook, p] { hook(kVoiceTypeTea, p); });
      }
    }
  }
  return reply;
}

void LogeRule::teaReadCard(std::shared_ptr<Worker> worker, std::shared_ptr<service::RoomInfo> room) {
  // A null worker or room is sent as an empty id, so the query still runs.
  auto bills = business::ReceiveBusiness{worker ? worker->ArchivesID : ""}.GetReceive(room ? room->ID : "", "RoomId");
  if (!bills.ok()) {
    SynBatchMessage = Box(Address, kPromptWarning, {bills.ErrorText()});
    return;
  }
  // The bills only decide the path here; bringingTea gets just the worker and the room.
  if (!bills->empty()) {
    bringingTea(worker, room);
    return;
  }
  auto operate = GetOperate(Address, room, initWorkerCard(worker));
  operate.WorkKeyValue = 1;  // waits for the box's key; keys never test the expiry
  SynBatchMessage = Box(Address, kPromptWarning, {"房间没有账单信息", "扫房间请按清扫按钮"},
                        {{"清扫", 48}, {"取消", 0}}, 5);
  // Without this the key press on the box would not find the worker, room and key value set above.
  saveOperate(operate);
}

void LogeRule::surfaceTea(SmartOperate& operate) {
  if (!operate.Room) {
    SynBatchMessage = MissingContextBox(Address);
    return;
  }
  // The bills are asked for again by room, so the choice rests on the current list and not on a
  // bill already in the context.
  auto bills = business::ReceiveBusiness{OperatorOf(operate)}.GetReceive(operate.Room->ID, "RoomId");
  if (!bills.ok()) {
    SynBatchMessage = Box(Address, kPromptWarning, {bills.ErrorText()});
    return;
  }
  if (bills->empty()) {
    SynBatchMessage = operateExceptMsg(Address, {"房间没有接待信息，可能已结账!", "请重新刷卡"});
    return;
  }
  if (bills->size() == 1) {
    const auto& bill = bills->front();
    auto ref = getReceiveInfoByReceive(bill);
    ref->JoinID.clear();  // the tea screen takes the bill alone
    operate.Receive = ref;
    operate.WorkKeyValue = kWorkKeyMain;
    send::InitUsnSend(Address).SendSufaceToDevice(1);
    // The send above switches the screen directly, so a reply set earlier must not remain to be
    // shown over it.
    SynBatchMessage.reset();
  } else {
    SynBatchMessage = getSelectHandBrandMsg(54, operate);
  }
  // Needed by both branches: getSelectHandBrandMsg leaves the storing of its key value and list to
  // the caller, and the single bill must be there for later orders.
  saveOperate(operate);
}

void LogeRule::recTeaKeyValue(const std::shared_ptr<const events::CommandList>& value) {
  auto operate = getOperate(Address);
  if (!operate) {
    SynBatchMessage = operateExceptMsg(Address, kExpired);
    return;
  }
  int64_t index = 0;
  if (value)
    for (const auto& e : *value)
      if (auto* s = std::get_if<events::SelectCommand>(&e)) {
        index = s->KeyValue;
        break;
      }
  // Lines of the wrong type count as missing too. The check comes before the key is interpreted,
  // so even "deliver all" needs a list in the context.
  auto lines = operate->TakeOutBusinessAs<std::vector<business::ConsumeInfoDTO>>(kValueTeaLines);
  if (!lines) {
    SynBatchMessage = MissingContextBox(Address);
    return;
  }
  service::DeliveryTeaReq req;
  std::string name;
  // 255 stands for all tea of the room: the request carries the room and mode 2, and no single
  // line is looked up.
  if (index == 255) {
    if (!operate->Room) {
      SynBatchMessage = MissingContextBox(Address);
      return;
    }
    req.RoomID = operate->Room->ID;
    req.Mode = 2;
  } else {
    // A row outside the list ends without a cloud call and leaves the reply as it was. With 3
    // lines, 0 to 2 pass and 3 is dropped.
    if (index < 0 || static_cast<std::size_t>(index) >= lines->size()) return;
    const auto& line = (*lines)[static_cast<std::size_t>(index)];
    req.ID = line.ID;
    req.ReceiveID = line.ReceiveID;
    // Goods with a price give type 1, free goods 0. Goods unknown locally leave TeaType at its
    // default and the name empty, so the success box ends in "[]", but the delivery is still sent.
    if (auto goods = data::GetGoodsTsInfo(line.GoodsID)) {
      req.TeaType = goods->GoodsPrice != 0 ? 1 : 0;
      name = goods->GoodsName;
    }
  }
  auto st = business::GoodsBusiness{OperatorOf(*operate)}.RecTeaBill(req);
  if (!st.ok()) {
    SynBatchMessage = Box(Address, kPromptWarning, {st.ErrorText()});
    return;
  }
  SynBatchMessage = Box(Address, kPromptInfo, {req.Mode == 2 ? "送全部茶水成功! " : "送单个茶水成功! [" + name + "]"});
  AddVoice(*SynBatchMessage, kVoiceSuccess);
}

}  // namespace vdr::work
