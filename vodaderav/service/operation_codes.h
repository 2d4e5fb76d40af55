// The front-desk operations the service sends: code, label and how the reply is read.
//
// The label names the operation in the failure texts a terminal shows
// ("服务器【加钟】请检网络或服务器是否正常"); the code is what the cloud dispatches on.
#pragma once

#include <string_view>
#include <vector>

namespace vdr::service {

// How a wrapper reads the operation result.
enum class Reading {
  Raw,       // the result as it came; the facade judges the codes
  Strict,    // done only when both codes are 200, else the cloud's text
  Text,      // as Strict, the payload text on success
  YesNo,     // yes only when the call went through and both codes are 200
  Reminder,  // the cleaning-record update: done, reminder text
};

struct Operation {
  int Code;
  std::string_view Label;
  Reading How;
};

namespace op {
inline constexpr Operation CreateReceive{0, "开单", Reading::Text};
inline constexpr Operation PlanClock{1, "派工", Reading::Raw};
inline constexpr Operation AppointClock{2, "点钟/派工", Reading::Raw};
inline constexpr Operation ChangeWorkerNamedClock{3, "换点钟", Reading::Raw};
inline constexpr Operation ChangeWorkerPlanClock{4, "换技师", Reading::Raw};
inline constexpr Operation ChangedGoods{5, "换项目", Reading::Strict};
inline constexpr Operation CheckWorkerState{6, "钟态检查", Reading::Raw};
inline constexpr Operation BackConsumption{7, "退消费", Reading::Strict};
inline constexpr Operation AddClock{8, "加钟", Reading::Strict};
inline constexpr Operation ModifyConsumeDateTime{9, "更新项目时间", Reading::Strict};
inline constexpr Operation AddConsumeSpice{10, "加药水", Reading::Strict};
inline constexpr Operation AddTeaConsume{11, "添加茶水", Reading::Strict};
inline constexpr Operation AutoNextWork{12, "自动预排", Reading::Text};
inline constexpr Operation QueryWorkerState{13, "查询钟态", Reading::Raw};
inline constexpr Operation RecTeaBill{14, "送茶水", Reading::Strict};
inline constexpr Operation RoomDepurate{15, "房间清扫", Reading::Raw};
inline constexpr Operation GroupReceive{16, "组团", Reading::Text};
inline constexpr Operation CancelGroupReceive{17, "取消组团", Reading::Strict};
inline constexpr Operation CancelReceive{18, "撤单", Reading::Strict};
inline constexpr Operation GetHandBrandLastUseDateTime{19, "查询手牌", Reading::Text};
inline constexpr Operation UpdateReceivePassWord{20, "保存锁柜密码", Reading::Text};
inline constexpr Operation GetReceive{30, "账单查询", Reading::Text};
inline constexpr Operation QueryWorkerConsume{31, "查员工明细", Reading::Text};
inline constexpr Operation UpdateRoomState{32, "更新房态", Reading::Raw};
inline constexpr Operation ChangeReceiveRoom{33, "换房间", Reading::Strict};
inline constexpr Operation GetClientInfo{34, "查会员", Reading::Text};
inline constexpr Operation GetClientAnaphylaxis{36, "查理疗", Reading::Text};
inline constexpr Operation UpdateReceiveClientInfo{37, "更新接待", Reading::Strict};
inline constexpr Operation QueryWorkerQueue{110, "查拍钟表", Reading::Text};
inline constexpr Operation QueryPriorQueueDataByRoomId{120, "查预排", Reading::Text};
inline constexpr Operation QueryPriorNamedDataByRoomId{121, "查点钟预等", Reading::Text};
inline constexpr Operation CheckRemindSchemeForRoom{130, "检查提醒方案", Reading::YesNo};
inline constexpr Operation UpdateCleanBill{131, "更新提醒", Reading::Reminder};
inline constexpr Operation AddCleanBill{132, "上传打扫记录", Reading::YesNo};
inline constexpr Operation QueryK7RoomAddCall{150, "房间呼叫", Reading::Strict};
inline constexpr Operation CancelK7RoomAddCall{151, "取消呼叫", Reading::Strict};
inline constexpr Operation GetK7RoomCallState{152, "查看房间呼叫", Reading::Text};
inline constexpr Operation ReceivesOutRoom{264, "房间清台", Reading::Raw};
inline constexpr Operation UpdateApplyOverTime{265, "申请/取消 加班", Reading::Raw};
inline constexpr Operation GetRoomCheckType{267, "查房间回访类型", Reading::Text};
inline constexpr Operation AddRoomCheckLog{268, "新增房间回访日志", Reading::Strict};
inline constexpr Operation QueryWorkerMessage{270, "查员工星澜台消息", Reading::Text};
inline constexpr Operation AddGateConsume{280, "添加闸机项目", Reading::Strict};
inline constexpr Operation GetGateInfoByIndex{281, "获取闸机配置信息", Reading::Raw};
}  // namespace op

// Every operation, in code order.
const std::vector<Operation>& AllOperations();

}  // namespace vdr::service
