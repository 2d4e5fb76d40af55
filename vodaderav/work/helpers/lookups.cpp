/*
 * Turns the ids a terminal sends into records the workflows can hold: rooms, staff and wristbands
 * come from the local base data, while the check for ended clocks reads the room's bills from the
 * cloud. Records are handed out as fresh shared copies, so changing one does not touch the base
 * data.
 */
#include "vodaderav/work/helpers/lookups.h"

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/utils/utils.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/data/rooms.h"
#include "vodaderav/data/worker.h"
#include "vodaderav/business/receive.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/rules/smart_boxes.h"

namespace vdr::work {

std::shared_ptr<service::RoomInfo> checkRoom(const std::string& roomId, uint8_t address) {
  // The copy lets an operation keep its room unchanged even if the base data is reloaded
  // meanwhile.
  if (auto room = data::GetRoomById(roomId)) return std::make_shared<service::RoomInfo>(*room);
  qellog::Errorf("设备房号: %s 设置错误!", roomId);
  SendBoxNow(address, kPromptWarning, {"设备房号设置错误！"});
  return nullptr;
}

std::shared_ptr<Worker> getWorkerInfo(const std::string& aCardId) {
  auto w = data::WorkerMap.Load(aCardId);
  if (!w) return nullptr;
  return std::make_shared<Worker>(Worker{w->ArchivesID, w->ID, w->Name, w->HeadshipID, w->Sex, w->CardID,
                                         static_cast<int>(w->CardType), w->PopedomvVlue});
}

std::shared_ptr<HandBrand> getHandBrandInfo(const std::string& aCardId) {
  auto h = data::HandBrandMap.Load(aCardId);
  if (!h) return nullptr;
  return std::make_shared<HandBrand>(HandBrand{h->ID, h->ShowID, h->CabinetLockCardID, h->Type});
}

std::shared_ptr<HandBrand> getHandBrandInfoByShowID(const std::string& showID) {
  auto h = data::GetHandBrandByShowID(showID);
  if (!h) return nullptr;
  auto out = std::make_shared<HandBrand>();
  out->ID = h->ID;
  out->ShowID = h->ShowID;
  return out;
}

std::string OperatorOf(const SmartOperate& operate) {
  return operate.Card && operate.Card->Worker ? operate.Card->Worker->ArchivesID : "";
}

Result<bool> CheckRoomAllEndClock(const std::string& aRoomID) {
  auto bills = business::ReceiveBusiness{}.GetReceive(aRoomID, "RoomId");
  // Passed on as an error, not as false, so the caller can tell a failed read from a clock still
  // open.
  if (!bills.ok()) return bills.error();
  const std::string spiceTypes = data::ShopParameter()->Text("DefaultConsumeSpiceType");
  for (const auto& bill : *bills)
    for (const auto& c : bill.Consumes) {
      // Lines without an amount, a worker or start times, and tea goods, have no clock to wait for
      // and cannot hold the room back.
      if (c.Amount == 0 || c.ConsumeWorkers.empty() || c.IsTeaGoods || c.StartTimes <= 0) continue;
      if (utils::CheckHaveSubString(spiceTypes, c.GoodsType1ID, ",") || !c.EndDatetime.empty()) continue;
      // One unfinished line settles the answer for the whole room. A room without bills never gets
      // here and answers true.
      return false;
    }
  return true;
}

}  // namespace vdr::work
