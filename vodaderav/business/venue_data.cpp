/*
 * Supplies the venue's base data to the business package by forwarding each BaseData query to the
 * data package. UseVenueData installs the shared instance through SetBase, which has to happen
 * before code can read this data through Base().
 */
#include "vodaderav/business/venue_data.h"

#include "vodaderav/data/goods.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/data/rooms.h"
#include "vodaderav/data/worker.h"

namespace vdr::business {
namespace {

// Holds no fields, so each query asks the data package anew and one instance can serve all
// callers.
class StoreBase : public BaseData {
 public:
  std::optional<GoodsTsInfo> GetGoodsTsInfo(const std::string& goodsID) const override {
    return data::GetGoodsTsInfo(goodsID);
  }
  std::optional<service::Worker> GetWorkerByArchivesID(const std::string& archivesID) const override {
    return data::GetWorkerByArchivesID(archivesID);
  }
  std::vector<service::RoomInfo> GetRooms() const override { return data::GetRooms(); }
  std::vector<service::GoodsTimeInfo> GetGoodsTime(const std::string& goodsID) const override {
    return data::GetGoodsTime(goodsID);
  }
  std::string DefaultConsumeSpiceType() const override {
    return data::ShopParameter()->Text("defaultConsumeSpiceType");
  }
  bool IsUserGoodsTime() const override { return data::SystemParameter()->Flag("isUserGoodsTime"); }
  std::string MinisterCostHeadShipIds() const override { return data::MinisterCostHeadShipIds(); }
};

}  // namespace

std::shared_ptr<const BaseData> VenueData() {
  // Built on the first call and kept until the program ends; initialization of a function static
  // is thread-safe.
  static const auto base = std::make_shared<StoreBase>();
  return base;
}

void UseVenueData() { SetBase(VenueData()); }

}  // namespace vdr::business
