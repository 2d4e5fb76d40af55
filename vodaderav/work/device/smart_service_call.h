// Service calls: a call-menu choice on a room terminal (protocol::cmd::kCall) or a wireless bell's button
// (protocol::cmd::kRcCallMessage) becomes a room call or a cancel of the room's calls in the cloud, a reply on the
// terminal and, for robot call types, a request to the service robot.
//
// Log lines (Info unless said; none goes to the operator):
//   Error "地址: %s  未在系统中注册"                     terminal not registered;
//   "设备: [%s] 未设置房间关联，无法响应呼叫信息"          terminal without room;
//   "设备: [%s] 房间号[%s]关联错误,找不到此房间信息"       room unknown (checkRoom shows its box);
//   "接收到呼叫铃命令信息: [%s] 位置:[%d] 命令:[%s]"       every bell press;
//   "呼叫列表中不存在 命令为[%s] 呼叫信息"                 a button without call type;
//   "呼叫特殊处理房号[%s]错误，找不到此房间信息"           a bell's special room is unknown;
//   "房间：%s 机器人调度任务成功"                          the robot accepted.
//
// Boxes: "呼叫时发生错误" / "取消呼叫时发生错误" with the error (prompt 2, 10 s; a failed read
// of the open calls shows the second and cancels nothing), "      正在呼叫服务,请稍后!" (1, 5 s,
// voice 19), "当前房间没有呼叫" (1, 5 s, with the room control when there is one),
// "取消或结束服务请刷卡.." (3, key 取消 127, 5 s; the next staff card within 6 s cancels, shop
// parameter IsRoomCallSaveWorker), "房间呼叫已结束!" (1, 5 s, voice 20).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "vodaderav/service/room.h"
#include "vodaderav/events/records.h"
#include "vodaderav/send/batch_records.h"

namespace vdr::work {

// One call for one room; the reply goes to `Address`.
class SmartServiceCall {
 public:
  uint8_t Address = 0;
  std::shared_ptr<service::RoomInfo> Room;
  // False for a bell's special room that no terminal shows: the cloud and the robot are
  // still told, but no card-cancel context is stored (nobody saw the prompt).
  bool HasTerminal = true;

  std::optional<send::SynBatchMessage> ProcessRoomCall(const events::CallCommand& call) const;
};

// The call-menu choice: the reply is sent from a pool task.
void ReceiveCallValue(uint8_t address, const events::CallCommand& call);
// The bell press: the reply is sent within the handler.
void ReceiveRccCallMsg(const events::RccCallCommand& cmd);

}  // namespace vdr::work
