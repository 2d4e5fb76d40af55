/*
 * Turns a menu choice or a bell press into a room call or a cancel, and builds the box that
 * answers it. Both entry points settle the room first and then share ProcessRoomCall, which talks
 * to the cloud and returns the reply without sending it. The entry points do the sending, because
 * a bell's special room may have no terminal to show it on.
 */
#include "vodaderav/work/device/smart_service_call.h"

#include <chrono>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/tools/pool/pool.h"
#include "vodaderav/data/can_smart.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/data/rcc_call.h"
#include "vodaderav/data/rooms.h"
#include "vodaderav/service/rcc_call.h"
#include "vodaderav/business/operating.h"
#include "vodaderav/business/receive.h"
#include "vodaderav/work/helpers/lookups.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/work/rules/smart_address.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/rules/smart_operate.h"
#include "vodaderav/work/rules/smart_room_control.h"
#include "vodaderav/work/rules/smart_boxes.h"
#include "vodaderav/work/rules/smart_key_values.h"

namespace vdr::work {
namespace {

constexpr int64_t kVoiceRoomCall = 19;
constexpr int64_t kVoiceRoomCallEnded = 20;
constexpr uint8_t kKeyCancelBox = 127;
constexpr uint8_t kShortBox = 5;
constexpr auto kCardCancelWindow = std::chrono::seconds(6);

// The task gets its own copy of the room, as it may run after the caller has returned.
void AskRobot(const service::RoomInfo& room) {
  (void)pool::Submit([room] {
    if (service::RccCallService{business::ShopClient()}.RobotJob(room.ID).ok())
      qellog::Infof("房间：%s 机器人调度任务成功", room.ShowID);
  });
}

// The terminal's own room, or null after the step's log line.
std::shared_ptr<service::RoomInfo> TerminalRoom(uint8_t address) {
  const std::string text = std::to_string(address);
  const auto smart = data::GetSmartByAddress(address);
  if (!smart) {
    qellog::Errorf("地址: %s  未在系统中注册", text);
    return nullptr;
  }
  if (smart->RoomID.empty()) {
    qellog::Infof("设备: [%s] 未设置房间关联，无法响应呼叫信息", text);
    return nullptr;
  }
  // The address goes along so that checkRoom can show its box on this terminal when the room is
  // unknown.
  auto room = checkRoom(smart->RoomID, address);
  if (!room) qellog::Infof("设备: [%s] 房间号[%s]关联错误,找不到此房间信息", text, smart->RoomID);
  return room;
}

// Keeps the low four bits as one hex digit: 0x1A gives "A". The mask also keeps the index within
// the sixteen characters.
std::string ButtonDigit(int64_t cmd) { return std::string(1, "0123456789ABCDEF"[cmd & 0x0F]); }

}  // namespace

std::optional<send::SynBatchMessage> SmartServiceCall::ProcessRoomCall(const events::CallCommand& call) const {
  const business::ReceiveBusiness calls;  // acting for no staff member
  const std::string& roomID = Room->ID;
  std::optional<send::SynBatchMessage> reply;
  if (call.IsCancel == 0) {
    if (auto st = calls.K7RoomCall(roomID, call.Type); !st.ok()) {
      reply = Box(Address, kPromptWarning, {"呼叫时发生错误", st.ErrorText()});
    } else {
      reply = Box(Address, kPromptInfo, {"", "      正在呼叫服务,请稍后!"}, {{"确定", 0}}, kShortBox);
      AddVoice(*reply, kVoiceRoomCall);
    }
  } else if (auto open = calls.GetK7RoomCallState(roomID, call.Type); !open.ok()) {
    reply = Box(Address, kPromptWarning, {"取消呼叫时发生错误", open.ErrorText()});
  } else if (open->empty()) {
    // Nothing is open to cancel, so the press instead brings up the room's control when one is
    // available.
    reply = Box(Address, kPromptInfo, {"", "当前房间没有呼叫"}, {{"确定", 0}}, kShortBox);
    if (auto control = checkRoomSmartControl(roomID, kRoomControlCurrent)) {
      reply->IsSendSmartControl = true;
      reply->SmartControl = *control;
    }
  } else if (data::ShopParameter()->Flag("IsRoomCallSaveWorker")) {
    // Staff must confirm with a card, so the calls stay open here. The stored context lets the
    // next staff card within the window cancel them.
    if (HasTerminal) {
      auto operate = GetOperate(Address, Room, initAnyCard());
      operate.SetWorkerUseExpired(kKeyCancelCall, kCardCancelWindow);
      saveOperate(operate);
    }
    reply = Box(Address, kPromptSwipe, {"", "取消或结束服务请刷卡.."}, {{"取消", kKeyCancelBox}}, kShortBox);
  } else if (auto st = calls.CancelK7RoomCall(roomID, call.Type, ""); !st.ok()) {
    reply = Box(Address, kPromptWarning, {"取消呼叫时发生错误", st.ErrorText()});
  } else {
    reply = Box(Address, kPromptInfo, {"", "房间呼叫已结束!"}, {{"确定", 0}}, kShortBox);
    AddVoice(*reply, kVoiceRoomCallEnded);
  }
  // Runs after whichever branch was taken, a failed call included; the reply does not wait for the
  // robot.
  if (call.RobotJob) AskRobot(*Room);
  return reply;
}

void ReceiveCallValue(uint8_t address, const events::CallCommand& call) {
  auto room = TerminalRoom(address);
  if (!room) return;
  auto reply = SmartServiceCall{address, room}.ProcessRoomCall(call);
  if (!reply) return;
  (void)pool::Submit([reply = std::move(*reply)] { send::TransmitBatchMessage(&reply); });
}

void ReceiveRccCallMsg(const events::RccCallCommand& cmd) {
  const std::string address = std::to_string(cmd.Address);
  const std::string digit = ButtonDigit(cmd.Cmd);
  qellog::Infof("接收到呼叫铃命令信息: [%s] 位置:[%d] 命令:[%s]", address, cmd.Ioc, digit);
  const auto type = data::GetCallByType(digit);
  if (!type) {
    qellog::Infof("呼叫列表中不存在 命令为[%s] 呼叫信息", digit);
    return;
  }
  // Type "3" marks a robot call, and the show name "取消" turns the press into a cancel.
  const events::CallCommand call{type->SoundMsg, type->ShowName, type->Type == "3", type->ShowName == "取消" ? 1 : 0};

  std::optional<send::SynBatchMessage> reply;
  const auto bell = data::GetRccCallByAddressAndIoc(address, cmd.Ioc);
  if (bell && !bell->LocRemark.empty()) {
    if (auto special = data::GetRoomByShowID(bell->LocRemark)) {
      auto room = std::make_shared<service::RoomInfo>(*special);
      const auto smart = data::GetSmartByRoomID(room->ID);
      // The reply goes to the special room's terminal, not to the one that reported the press: if
      // terminal 12 reports a bell for a room shown by 15, the box appears on 15. Without a usable
      // address, cmd.Address merely fills the field and HasTerminal is false.
      const auto shown = smart ? ParseBusAddress(smart->Address) : std::nullopt;
      SmartServiceCall service{shown.value_or(cmd.Address), room, shown.has_value()};
      reply = service.ProcessRoomCall(call);
      if (reply && service.HasTerminal) send::TransmitBatchMessage(&*reply);
      // The special room replaces the reporting terminal's own room, so one press never calls for
      // both.
      return;
    }
    // Not the end: the press then counts for the reporting terminal's own room.
    qellog::Infof("呼叫特殊处理房号[%s]错误，找不到此房间信息", bell->LocRemark);
  }
  auto room = TerminalRoom(cmd.Address);
  if (!room) return;
  reply = SmartServiceCall{cmd.Address, room}.ProcessRoomCall(call);
  if (reply) send::TransmitBatchMessage(&*reply);
}

}  // namespace vdr::work
