// Wireless call bells: the registration mode, bell-id reports of the terminals (protocol::cmd::kRcCall), the
// pending list the operator binds, and the console's operations on the registrations.
//
// A terminal reports a bell id with mode nonzero when it bound the bell itself: the id is
// registered in the cloud at once. With mode 0 (an import) the registration mode decides:
// off, the report is refused; type 1, each terminal's ids go pending for itself; type 0,
// only the receiving terminal's ids go pending, for the bind terminal. The operator binds
// pending ids (BindRccCallRegInfo); the terminals concerned then get their bell tables
// again (bindRccCallToSmart).
//
// Operator lines (message type 2) and errors, byte for byte:
//   "接受到无效的呼叫铃ID信息  设备[%d] 呼叫铃ID[%s]" (log only), "地址: %s  未在系统中注册",
//   "呼叫铃ID[%s]  已经绑定设备[%s]" (the terminal it is bound to),
//   "呼叫铃ID[%s]  已经在临时列表中 待注册到设备[%s]", "呼叫铃ID[%s]  绑定到设备[%s] 发生异常：%s",
//   "呼叫铃ID[%s] 绑定设备[%s] 手动上传绑定成功 记录位置:%d", "【无线呼叫铃】非注册模式",
//   "【无线呼叫铃】目前仅接收 设备[%d]无线呼叫铃ID信息", "呼叫铃ID[%s] 绑定设备[%s]未在系统中注册",
//   "设备[%s] 反馈了无效的呼叫铃ID", "呼叫铃ID[%s] 进入待绑定列表 设备[%s]",
//   "呼叫铃ID[%s] 绑定设备[%s] 位置:%d", "设备[%d]  呼叫铃绑定命令已发送".
//   Errors: "没有可绑定呼叫铃", "呼叫铃绑定失败：<ids> <first error>", "呼叫铃ID:%s 不存在！",
//   "房间号:%s 不存在！", "房间号:%s 未关联设备，请先在设备管理中关联",
//   "%s不是一个正确房间号，当前特殊处理仅支持【房间号】", "呼叫铃ID 不能为空",
//   "呼叫铃ID:%s 不存在" (clean; no "！"); the cloud's errors as they are.
// A refused registration of a terminal's own bell is followed by voice 26 on that terminal
// 2 s later. Binding, changing and deleting run one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qellib/common/jsonx/record.h"
#include "qellib/common/result/result.h"
#include "vodaderav/data/can_smart.h"
#include "qellib/common/concurrent/concurrent_map.h"

namespace vdr::work {

struct RccCallRegisterModel {
  int64_t RegisterType = 0;  // 0: the receiving terminal imports, bound to the bind terminal; 1: each to itself
  bool IsRegisterModel = false;
  uint8_t ReceiveAddress = 8;
  uint8_t BindAddress = 8;
};
VDR_JSON_NAMED(RccCallRegisterModel, (RegisterType, "registerType"), (IsRegisterModel, "isRegisterModel"),
               (ReceiveAddress, "receiveAddress"), (BindAddress, "bindAddress"))

// {0, false, 8, 8}.
RccCallRegisterModel initRccCallRegModel();

// The current record (the start-up one until replaced); memory only.
std::shared_ptr<const RccCallRegisterModel> RccCallRegModel();
// Replaces the record.
void SetRccCallRegModel(RccCallRegisterModel m);

// A bell waiting to be bound.
struct RccCallRegInfo {
  std::string RoomID;   // show number of the bind terminal's room, empty when unknown
  std::string Address;  // the terminal to bind to, decimal
  std::string LingID;
};
VDR_JSON_NAMED(RccCallRegInfo, (RoomID, "roomID"), (Address, "address"), (LingID, "lingID"))
using RccCallRegInfos = std::vector<RccCallRegInfo>;  // by RoomID as text
// Bell id → pending entry; memory only.
concurrent::ConcurrentMap<std::string, RccCallRegInfo>& RccCallRegTempMap();

// A registration as the console lists it.
struct RccCallInfo {
  std::string LingID;
  std::string Address;
  std::string RoomID;  // show number of the room of the terminal at Address
  int64_t Loc = 0;
  std::string LocRemark;
  std::string ShopID;
};
VDR_JSON_NAMED(RccCallInfo, (LingID, "lingID"), (Address, "address"), (RoomID, "roomID"), (Loc, "loc"),
               (LocRemark, "locRemark"), (ShopID, "shopID"))
// The listing's order: address as text ("10" before "9"), then position.
struct RccCallInfoSort {
  std::vector<RccCallInfo> List;
  static bool Less(const RccCallInfo& a, const RccCallInfo& b);
  void Sort();
};

struct RccCallRooms {
  std::string ID;
  std::string ShowID;
  std::string Address;
};
VDR_JSON_NAMED(RccCallRooms, (ID, "id"), (ShowID, "showId"), (Address, "address"))

struct UpdateRccCallReq {
  std::string LingID;
  std::string RoomID;     // a room show number: the bell moves to that room's terminal
  std::string LocRemark;  // a room show number: the bell calls for that room
};
VDR_JSON_NAMED(UpdateRccCallReq, (LingID, "lingID"), (RoomID, "roomID"), (LocRemark, "locRemark"))

// The protocol::cmd::kRcCall report (under the terminal's lock).
void ReceiveRccCall(uint8_t address, const std::string& lingID, int64_t mod);
// Files a pending registration for `smart`.
void RegisterRccCall(const data::Smart& smart, const std::string& lingID);

// The console's operations.
std::vector<RccCallInfo> GetRccCallByKey(const std::string& key);
Status UpdateRccCall(const std::string& lingID, const std::string& roomID, const std::string& locRemark);
Status DelRccCallByKey(const std::string& lingID);
RccCallRegInfos GetRccCallRegInfo();
Status CleanRccCallRegInfo(const std::string& lingID);
Status BindRccCallRegInfo(const std::string& address);
std::vector<RccCallRooms> GetRccCallRooms();

// Pushes the bell tables of these terminals, one after another, each followed by the
// frame pause.
void bindRccCallToSmart(const std::vector<uint8_t>& addresses);

}  // namespace vdr::work
