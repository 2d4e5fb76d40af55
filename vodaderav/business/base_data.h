// What the facades read of the downloaded base data: goods screen records, staff, rooms,
// goods time periods and three shop settings.
//
// The facades go through this one interface so that they can be tested with a venue of
// their own; start-up installs the downloaded base data (venue_data.h).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vodaderav/data/goods.h"
#include "vodaderav/service/goods.h"
#include "vodaderav/service/room.h"
#include "vodaderav/service/worker.h"

namespace vdr::business {

// The goods' screen record: where the goods sit on a terminal's goods screen (the base
// data's own record).
using GoodsTsInfo = data::GoodsTsInfo;

class BaseData {
 public:
  virtual ~BaseData() = default;
  virtual std::optional<GoodsTsInfo> GetGoodsTsInfo(const std::string& goodsID) const = 0;
  virtual std::optional<service::Worker> GetWorkerByArchivesID(const std::string& archivesID) const = 0;
  virtual std::vector<service::RoomInfo> GetRooms() const = 0;
  // The goods' time-of-day periods in download order.
  virtual std::vector<service::GoodsTimeInfo> GetGoodsTime(const std::string& goodsID) const = 0;
  // Shop parameter: comma-separated goods type-1 ids of add-on lines.
  virtual std::string DefaultConsumeSpiceType() const = 0;
  // System parameter "isUserGoodsTime": whether time periods set the unit of a clock.
  virtual bool IsUserGoodsTime() const = 0;
  // Headship ids counted for floor managers, comma-separated.
  virtual std::string MinisterCostHeadShipIds() const = 0;
};

// The base data the facades read; never null (an empty venue until one is installed).
std::shared_ptr<const BaseData> Base();
// Installs the base data (start-up, tests); nullptr restores the empty venue.
void SetBase(std::shared_ptr<const BaseData> base);

}  // namespace vdr::business
