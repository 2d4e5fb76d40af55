// Moving things in the cloud from a room terminal, then putting the rooms' devices right:
// the real item of a clock started on the queue item (command 57), the room's bill to
// another room (command 65, and the wristband flow's room change) and a wristband's bill
// into this room's bill (key 149 of the wristband flow).
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/data/goods.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/data/worker.h"
#include "vodaderav/service/operating_dto.h"
#include "vodaderav/service/room.h"
#include "vodaderav/business/operating.h"
#include "vodaderav/business/receive.h"
#include "vodaderav/business/receive_dto.h"
#include "vodaderav/work/room/room_command_kit.h"
#include "vodaderav/work/helpers/select_lists.h"
#include "vodaderav/send/voice.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/rules/smart_room_control.h"
#include "vodaderav/work/rules/smart_work.h"
#include "vodaderav/work/rules/smart_boxes.h"
#include "vodaderav/work/rules/smart_key_values.h"
#include "vodaderav/work/helpers/open_receive.h"
#include "vodaderav/work/wristband/wristband_steps.h"

namespace vdr::work {
namespace {

constexpr uint8_t kKeyMenu = 53;
constexpr int kChangeByBathArea = 3;
constexpr int kChangeQueueItem = 1;

// The closing parts of a move: screen 0 and the room control of the terminal's room.
void JumpHomeWithControl(send::SynBatchMessage& reply, const SmartOperate& operate) {
  reply.IsJumpToOtherSuface = true;
  reply.OtherSufaceCode = 0;
  // The jump to screen 0 applies even without a room; just the room control depends on one.
  if (!operate.Room) return;
  if (auto control = checkRoomSmartControl(operate.Room->ID, kRoomControlCurrent)) {
    reply.IsSendSmartControl = true;
    reply.SmartControl = *control;
  }
}

}  // namespace

// Accepts the chosen item only while the context waits for the real item of a clock started on the
// queue item. In another state the command is dropped without an answer.
void LogeRule::recChangeGoods(const std::shared_ptr<const events::CommandList>& value) {
  auto operate = OperationWithCard(Address, SynBatchMessage);
  if (!operate) return;
  if (operate->WorkKeyValue != kKeyQueueItemStarted) return;
  recChangeGoodsClockUp(FirstOf<events::GoodsCommand>(value).value_or(events::GoodsCommand{}).GoodsId, *operate);
}

// Swaps the queue item of a running clock for the real one. Bill, clock row and item are checked
// before the cloud call because all three are dereferenced afterwards. The context and the room
// task follow once the cloud has accepted the change, so a failure leaves them as they were.
void LogeRule::recChangeGoodsClockUp(const std::string& goodsId, SmartOperate& operate) {
  if (!operate.Receive) {
    SynBatchMessage = NoBillAnswer(Address);
    return;
  }
  if (!operate.ClockInfo) {
    SynBatchMessage = MissingContextBox(Address);
    return;
  }
  auto goods = data::GetGoodsTsInfo(goodsId);
  if (!goods) {
    SynBatchMessage = ErrorBox(Address, {"无效的项目编号，请重新刷卡"});
    return;
  }
  // A reference into the context's clock record. It must not be used after ClockInfo is replaced
  // further down, since the old record may then be gone.
  const auto& row = *operate.ClockInfo;
  // A terminal of kind kKindRoom13 sends its own change mode; the other kinds send the queue item
  // mode.
  const int mode = Smart.Type == kKindRoom13 ? kChangeByBathArea : kChangeQueueItem;
  if (auto st = changeGoods(operate, operate.Receive->ReceiveID, row.ConsumeWorkerID, row.GoodsID, goodsId, mode);
      !st.ok()) {
    SynBatchMessage = ErrorBox(Address, {st.ErrorText()});
    return;
  }
  const std::string shown = data::GetShowIDByWorker(HolderOf(operate).ID);
  const std::string band = operate.Receive->HandBrandShowID;
  // The cast drops a fraction, and this same whole number is used in both the box and the voice.
  const int minutes = static_cast<int>(goods->StartTimes);
  SynBatchMessage = Box(Address, kPromptInfo,
                        {band.empty() ? gofmt::Sprintf("【房间 %s】", operate.Receive->RoomShowID)
                                      : gofmt::Sprintf("【房间 %s】【手牌 %s】", operate.Receive->RoomShowID, band),
                         gofmt::Sprintf("%s 起钟成功 %s", shown, row.IsNamed == 1 ? "点钟" : "排钟"),
                         gofmt::Sprintf("%s 时长:%d", goods->GoodsName, minutes), "----更多操作按【菜单】按钮----"},
                        {{"菜单", kKeyMenu}});
  // The voice takes its parameters by position, so types and values must stay in the same order:
  // worker, then the band if there is one, then minutes.
  if (band.empty())
    AddVoice(*SynBatchMessage, kVoiceClockStarted, {send::kVoiceParamChars, send::kVoiceParamNumber},
             {shown, std::to_string(minutes)});
  else
    AddVoice(*SynBatchMessage, kVoiceClockStartedWithBand,
             {send::kVoiceParamChars, send::kVoiceParamChars, send::kVoiceParamNumber},
             {shown, band, std::to_string(minutes)});
  // The row is the context's own from here on (copies share the old record).
  auto changed = std::make_shared<WorkerClockInfo>(row);
  changed->GoodsID = goodsId;
  operate.ClockInfo = changed;
  saveOperate(operate);
  // Sent after the record is replaced, so the task sees the new item and not the queue item.
  sendSmartTask(kTaskClockStart, operate);
}

// Checks the shop setting, the room ID and a saved context, in that order, before
// processChangeRoom moves the bill. An absent command counts as one with an empty room ID and gets
// the same answer.
void LogeRule::recChangRoom(const std::shared_ptr<const events::CommandList>& value) {
  if (!data::ShopParameter()->Flag("IsSmartChangeRoom")) {
    SynBatchMessage = ErrorBox(Address, {"系统不允许进行换房操作"});
    return;
  }
  const auto command = FirstOf<events::ChangeRoomCommand>(value).value_or(events::ChangeRoomCommand{});
  if (command.RoomID.empty()) {
    qellog::Errorf("换房间未找到 房间ID! 设备地址 %d 房间索引 和本地基础数据不同步", Address);
    SynBatchMessage = operateExceptMsg(Address, {"房间号不匹配！", "同步房间信息在重试"});
    return;
  }
  auto operate = getOperate(Address);
  if (!operate) {
    SynBatchMessage = operateExceptMsg(Address, {"您无权操作！"});
    return;
  }
  processChangeRoom(command.RoomID, command.RoomShowID, *operate);
}

// Moves the context's bill to another room, with the chosen booking's ID if there is one. If the
// cloud refuses, the context stays and the staff member can try again; on success it is removed,
// because its bill no longer belongs to the old room.
void LogeRule::processChangeRoom(const std::string& roomId, const std::string& roomShowId, SmartOperate& operate) {
  if (!operate.Receive) {
    SynBatchMessage = NoBillAnswer(Address);
    return;
  }
  // A copy, because the bill's old room is still needed after the context has been removed.
  const auto bill = *operate.Receive;
  const std::string destineId = ChosenDestineID(operate);
  if (auto st = business::ReceiveBusiness{HolderOf(operate).ArchivesID}.ChangeReceiveRoom(bill.RoomID, roomId,
                                                                                          bill.ReceiveID, destineId);
      !st.ok()) {
    SynBatchMessage = ErrorBox(Address, {"转房发生错误", st.ErrorText()});
    return;
  }
  SynBatchMessage = Box(Address, kPromptInfo,
                        {bill.HandBrandID.empty()
                             ? gofmt::Sprintf("【房间%s】转单成功", bill.RoomShowID)
                             : gofmt::Sprintf("【房间%s】【手牌%s】转单成功", bill.RoomShowID, bill.HandBrandShowID),
                         gofmt::Sprintf("已转入【房间%s】", roomShowId)});
  AddVoice(*SynBatchMessage, kVoiceSuccess);
  // Reads the context's room, so it comes before the context is removed.
  JumpHomeWithControl(*SynBatchMessage, operate);
  removeOperate(Address);
  // The reply already carries the control of the terminal's own room, so the separate call goes to
  // the other end. At terminal A, a move from A to B controls B; a move from B to A also controls
  // B, this time as the room left behind.
  const bool intoThisRoom = operate.Room && operate.Room->ID == roomId;
  roomStateControlByRoom(intoThisRoom ? bill.RoomID : roomId);
}

// The confirmed half of the wristband transfer: sends the request that
// taskWorkerReadCardHandbrandReceiveTransfer stored with the foreman's ID. The bill is taken along
// for the texts and for the room it came from. A failed call leaves the context in place.
void LogeRule::processReceiveTransfer(SmartOperate& operate) {
  auto req = operate.TakeOutBusinessAs<service::ReceiveTransferReq>(kValueTransferReq);
  auto bill = operate.TakeOutBusinessAs<business::ReceiveDTO>(kValueReceive);
  if (!req || !bill) {
    SynBatchMessage = MissingContextBox(Address);
    return;
  }
  if (auto st = business::Operating().TransferReceive(*req); !st.ok()) {
    SynBatchMessage = ErrorBox(Address, {"转单发生错误", st.ErrorText()});
    return;
  }
  SynBatchMessage = Box(Address, kPromptInfo,
                        {gofmt::Sprintf("【手牌%s】转单成功", bill->HandbrandShowID),
                         gofmt::Sprintf("已转入【房间%s】的账单中", operate.Room ? operate.Room->ShowID : "")});
  AddVoice(*SynBatchMessage, kVoiceSuccess);
  JumpHomeWithControl(*SynBatchMessage, operate);
  removeOperate(Address);
  // This room's control is part of the reply; the room the bill came from needs its own call, and
  // a bill without a room has none to put right.
  if (!bill->RoomID.empty()) roomStateControlByRoom(bill->RoomID);
}

}  // namespace vdr::work
