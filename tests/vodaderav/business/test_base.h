// A venue of the facade tests' own: goods, staff, rooms, periods and shop settings.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pkg/common/common.h"
#include "tools/fakecloud/fakecloud.h"
#include "vodaderav/service/endpoints.h"
#include "vodaderav/business/base_data.h"

namespace vdr::business::testing {

// Base data held in public fields. The overrides read them at the moment of the call, so a test
// can change an answer halfway through by assigning a field. An unknown goods or worker id gives
// nullopt, not an empty record.
class TestBase : public BaseData {
 public:
  std::map<std::string, GoodsTsInfo> goods;
  std::map<std::string, service::Worker> workers;
  std::vector<service::RoomInfo> rooms;
  // Keyed by the goods id asked for. The GoodsID inside an entry may differ, which is how a test
  // plants a foreign period.
  std::map<std::string, std::vector<service::GoodsTimeInfo>> periods;
  std::string spiceTypes;
  bool useGoodsTime = false;
  std::string ministerHeadships;

  std::optional<GoodsTsInfo> GetGoodsTsInfo(const std::string& id) const override {
    auto it = goods.find(id);
    if (it == goods.end()) return std::nullopt;
    return it->second;
  }
  std::optional<service::Worker> GetWorkerByArchivesID(const std::string& id) const override {
    auto it = workers.find(id);
    if (it == workers.end()) return std::nullopt;
    return it->second;
  }
  std::vector<service::RoomInfo> GetRooms() const override { return rooms; }
  std::vector<service::GoodsTimeInfo> GetGoodsTime(const std::string& id) const override {
    auto it = periods.find(id);
    return it == periods.end() ? std::vector<service::GoodsTimeInfo>{} : it->second;
  }
  std::string DefaultConsumeSpiceType() const override { return spiceTypes; }
  bool IsUserGoodsTime() const override { return useGoodsTime; }
  std::string MinisterCostHeadShipIds() const override { return ministerHeadships; }
};

// Installs a fresh TestBase for the life of the object.
class BaseScope {
 public:
  // The installed pointer and base_ share one object, so edits made through -> reach the code
  // under test.
  BaseScope() : base_(std::make_shared<TestBase>()) { SetBase(base_); }
  // Clears the base instead of restoring an earlier one, so two scopes must not overlap.
  ~BaseScope() { SetBase(nullptr); }
  TestBase* operator->() { return base_.get(); }
  TestBase& operator*() { return *base_; }

 private:
  std::shared_ptr<TestBase> base_;
};

inline service::GoodsTimeInfo Period(const std::string& goods, const std::string& start, const std::string& end,
                                     double minutes) {
  service::GoodsTimeInfo p;
  p.GoodsID = goods;
  // The date is a fixed filler; tests use these periods with starts on other days.
  p.StarPeriodtTime = "2020-01-01T" + start + "+08:00";
  p.EndPeriodTime = "2020-01-01T" + end + "+08:00";
  p.StartTimes = minutes;
  return p;
}

// Starts the fake cloud, points the services at it and sets the shop identity
// (tenant 12, shop "S12", shop code "SC1").
inline bool StartCloudForShop(fakecloud::FakeCloud& cloud) {
  // The cloud must be running before its address is read. On failure the endpoints and the shop
  // identity stay untouched.
  if (!cloud.Start().ok()) return false;
  service::Endpoints e;
  e.Server = cloud.BaseURL();
  // Endpoints and shop identity are process-wide and are not reset when the cloud stops.
  service::SetEndpoints(e);
  common::SetCurShopID("S12");
  common::SetCurTenantID(12);
  common::SetCurShopCode("SC1");
  return true;
}

}  // namespace vdr::business::testing
