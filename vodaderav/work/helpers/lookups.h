// Lookups of the terminal workflows: the terminal's room, who swiped (staff card or wristband) and whether a
// room's clocks have all ended.
#pragma once

#include <memory>
#include <string>

#include "qellib/common/result/result.h"
#include "vodaderav/service/room.h"
#include "vodaderav/work/rules/smart_operate.h"

namespace vdr::work {

// The room of a terminal. An unknown room is logged at Error "设备房号: %s 设置错误!" and
// the terminal is sent the box "设备房号设置错误！" at once; the answer is then null.
std::shared_ptr<service::RoomInfo> checkRoom(const std::string& roomId, uint8_t address);

// The staff member of a card number, a new copy of the base data's record; null for an
// unknown card.
std::shared_ptr<Worker> getWorkerInfo(const std::string& aCardId);
// The wristband of a card number, a new copy; null for an unknown card.
std::shared_ptr<HandBrand> getHandBrandInfo(const std::string& aCardId);
// The wristband with that printed number (ID and ShowID only).
std::shared_ptr<HandBrand> getHandBrandInfoByShowID(const std::string& showID);

// The operator of a step on this context: the archive id of its card's worker, empty for
// a wristband's card or none.
std::string OperatorOf(const SmartOperate& operate);

// True when every counted line of the room's open bills has ended or is an add-on
// (DefaultConsumeSpiceType); the read's error when the bills cannot be read (callers such as
// the door must not take an unreadable room for one whose clocks have ended).
Result<bool> CheckRoomAllEndClock(const std::string& aRoomID);

}  // namespace vdr::work
