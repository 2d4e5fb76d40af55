/*
 * Gives the staff-card steps their shared building blocks. QueryClocks and RoomBills read through
 * the business classes and pass errors back in the Result, so the caller picks the warning box. A
 * step usually builds its context with StaffContext, lets FillFromClock add the bill and clock,
 * and then saves it itself.
 */
#include "vodaderav/work/staff/staff_card_steps.h"

#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/utils/utils.h"
#include "vodaderav/data/worker.h"
#include "vodaderav/business/goods_time.h"
#include "vodaderav/business/receive.h"
#include "vodaderav/business/worker.h"
#include "vodaderav/work/helpers/clock_pickers.h"

namespace vdr::work::staff {

Result<std::vector<business::WorkerClockDetailRes>> QueryClocks(const Worker& worker) {
  return business::WorkerBusiness{worker.ArchivesID}.QueryClockDetail(worker.ArchivesID);
}

Result<std::vector<business::ReceiveDTO>> RoomBills(const std::string& roomId, const std::string& operatorId) {
  // "RoomId" names the field that the first argument is matched against; the wristband steps make
  // the same call with "HandBrandId".
  return business::ReceiveBusiness{operatorId}.GetReceive(roomId, "RoomId");
}

SmartOperate StaffContext(uint8_t address, std::shared_ptr<service::RoomInfo> room, std::shared_ptr<Worker> worker) {
  return GetOperate(address, std::move(room), initWorkerCard(std::move(worker)));
}

void FillFromClock(SmartOperate& operate, const business::WorkerClockDetailRes& clock) {
  operate.Receive = getReceiveInfo(clock);
  operate.ClockInfo = std::make_shared<WorkerClockInfo>(ClockInfoOf(clock));
}

int RemainingMinutes(const business::WorkerClockDetailRes& clock) {
  // The cast cuts toward zero: 4.9 gives 4, and -0.5 gives 0, so a clock less than a minute over
  // still shows 0.
  return static_cast<int>(business::GetGoodsRemainingMinutes(
      clock.GoodsID, static_cast<float>(clock.GoodsStartTimes), static_cast<float>(clock.Amount),
      static_cast<float>(clock.ConsumeDelay), clock.StartDatetime));
}

std::shared_ptr<service::RoomInfo> ClockRoom(const business::WorkerClockDetailRes& clock) {
  auto room = std::make_shared<service::RoomInfo>();
  room->ID = clock.RoomID;
  room->ShowID = clock.RoomShowID;
  return room;
}

std::string ShownJobNumber(const std::string& jobNumber) { return data::GetShowIDByWorker(jobNumber); }

std::shared_ptr<Worker> ContextWorker(const SmartOperate& operate) {
  return operate.Card ? operate.Card->Worker : nullptr;
}

}  // namespace vdr::work::staff
