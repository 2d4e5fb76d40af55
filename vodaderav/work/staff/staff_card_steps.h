// What the staff-card steps at room terminals share: their dialog keys, the boxes they
// answer with, the clock query and the context filled from a clock. Internal to package work.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qellib/common/result/result.h"
#include "vodaderav/service/room.h"
#include "vodaderav/business/receive_dto.h"
#include "vodaderav/business/worker_dto.h"
#include "vodaderav/send/batch_records.h"
#include "vodaderav/work/rules/smart_operate.h"
#include "vodaderav/work/rules/smart_key_values.h"

namespace vdr::work::staff {

// Dialog keys of the staff cards' boxes (the values the terminal sends back).
inline constexpr uint8_t kKeyOpenBill = 1;
inline constexpr uint8_t kKeyDestine = 25;
inline constexpr uint8_t kKeyBindMember = 31;
inline constexpr uint8_t kKeyEndClock = 40;
inline constexpr uint8_t kKeyMenu = 41;
inline constexpr uint8_t kKeyCleaned = 46;
inline constexpr uint8_t kKeyCleanRoom = 48;
inline constexpr uint8_t kKeyCheckRoom = 49;
inline constexpr uint8_t kKeySelfOpenBill = 51;
inline constexpr uint8_t kKeyStartCleaning = 52;
inline constexpr uint8_t kKeyCardMenu = 53;
inline constexpr uint8_t kKeyEndElsewhere = 54;
inline constexpr uint8_t kKeyEndAll = 55;
inline constexpr uint8_t kKeyBooking = 131;
inline constexpr uint8_t kKeyDispatch = 132;
inline constexpr uint8_t kKeyRoomStates = 145;
inline constexpr uint8_t kKeyChangeNamed = 148;
inline constexpr uint8_t kKeyResetRoom = 159;
inline constexpr uint8_t kKeyBack = 254;

inline constexpr uint8_t kScreenQueueItem = 11;
inline constexpr uint8_t kNumberBoxHandBrand = 4;

// Business values of the staff steps.
inline constexpr const char* kValueWorkerClockDetail = "worker-clock-detail";  // business::WorkerClockDetailRes

// The worker's clocks, asked with the worker as operator.
Result<std::vector<business::WorkerClockDetailRes>> QueryClocks(const Worker& worker);
// The room's bills with `operatorId` as operator.
Result<std::vector<business::ReceiveDTO>> RoomBills(const std::string& roomId, const std::string& operatorId);

// The context of this terminal, room and worker's card (GetOperate), not stored.
SmartOperate StaffContext(uint8_t address, std::shared_ptr<service::RoomInfo> room, std::shared_ptr<Worker> worker);
// The context's bill and clock from the clock.
void FillFromClock(SmartOperate& operate, const business::WorkerClockDetailRes& clock);
// The minutes left on a running clock (whole, negative once over).
int RemainingMinutes(const business::WorkerClockDetailRes& clock);
// A room record holding only the clock's room id and number.
std::shared_ptr<service::RoomInfo> ClockRoom(const business::WorkerClockDetailRes& clock);
// The worker's job number as shown (the staff-number rule).
std::string ShownJobNumber(const std::string& jobNumber);
// The worker of the context's card, or null.
std::shared_ptr<Worker> ContextWorker(const SmartOperate& operate);

}  // namespace vdr::work::staff
