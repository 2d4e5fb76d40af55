// Choices put in front of the person at a terminal, and a checked item change: the seat
// list of a room bill, the pick list of the room's wristband bills, the confirmation for
// moving a wristband's bill into this room, and the checks before a line's item changes.
#pragma once

#include <string>

#include "qellib/common/result/result.h"
#include "vodaderav/business/receive_dto.h"
#include "vodaderav/work/rules/smart_operate.h"
#include "vodaderav/work/rules/smart_work.h"

namespace vdr::work {

// Business values written here: every seat text, and every wristband bill of the room.
inline constexpr const char* kValueSeats = "receive-seta";           // std::vector<std::string>
inline constexpr const char* kValueHandBrands = "receive-handbrand";  // std::vector<service::ReceiveHandBrand>

// The seat list (key value 12 for 30 s, the context stored). A room of one seat (Amount 0
// or 1) sets seat 1 on the context's bill at once and shows "当前:座位1" without a reply;
// without a bill the broken-step box. No reply for an unknown room.
Reply getSelectSeatMsg(SmartOperate& operate);
// The pick list of the room's wristband bills (key value `key` for 11 s; the caller
// stores the context). The cloud is asked without an operator.
send::SynBatchMessage getSelectHandBrandMsg(int key, SmartOperate& operate);
// The confirmation to move the wristband's bill `receive` into this terminal's room
// (key value 1; keys 取消 127, 确认 7).
send::SynBatchMessage createHandBrandChangeRoomMenu(const business::ReceiveDTO& receive, SmartOperate& operate);
// Checks the new item ("无效的项目", "不能选择默认项目", "不能换相同的项目") before any cloud
// call, then changes it; change mode 3 sends the context's wristband and room.
Status changeGoods(const SmartOperate& operate, const std::string& receiveID, const std::string& consumeWorkerID,
                   const std::string& oldGoodsID, const std::string& newGoodsID, int changeMode);

}  // namespace vdr::work
