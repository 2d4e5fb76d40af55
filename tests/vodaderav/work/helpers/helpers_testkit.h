// Small builders shared by the workflow-helper tests: scripted clocks and bills, shop
// parameters set for one test.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vodaderav/data/parameters.h"
#include "vodaderav/data/worker.h"
#include "vodaderav/business/receive_dto.h"
#include "vodaderav/business/worker_dto.h"

namespace vdr::work::testing {

// A countable clock in a room; start and end empty unless given.
inline business::WorkerClockDetailRes ClockIn(const std::string& id, const std::string& room, double amount = 1,
                                              const std::string& start = "", const std::string& end = "") {
  business::WorkerClockDetailRes c;
  c.ID = id;
  c.ConsumeID = "C" + id;
  c.ReceiveID = "B" + room;
  c.RoomID = room;
  c.RoomShowID = room;
  c.GoodsID = "G1";
  c.GoodsName = "足浴";
  c.GoodsStartTimes = 60;
  c.Amount = amount;
  c.StartDatetime = start;
  c.EndDatetime = end;
  return c;
}

// Puts back, when it ends, the shop and system parameters and the shown-job-number rule held
// when it began: what SetShop and ShowRule change lasts one test, whatever ran before.
class ShopSettingsScope {
 public:
  ShopSettingsScope()
      : shop_(data::ShopParameter()), system_(data::SystemParameter()), rules_(data::GetWorkerIDRules()) {}
  ~ShopSettingsScope() {
    data::ReplaceShopParameter(*shop_);
    data::ReplaceSystemParameter(*system_);
    data::SetWorkerIDRules(rules_ ? *rules_ : service::WorkerIDRules{});  // none held: the rule is off
  }
  ShopSettingsScope(const ShopSettingsScope&) = delete;
  ShopSettingsScope& operator=(const ShopSettingsScope&) = delete;

 private:
  std::shared_ptr<const data::ParamSet> shop_, system_;
  std::shared_ptr<const service::WorkerIDRules> rules_;
};

// Sets shop parameters (keys matched without regard to case) for the rest of the test (the
// benches hold a ShopSettingsScope that undoes it).
inline void SetShop(std::initializer_list<std::pair<std::string, data::ParamSet::Value>> kv) {
  auto shop = *data::ShopParameter();
  for (const auto& [k, v] : kv) EXPECT_TRUE(shop.Set(k, v)) << k;
  data::ReplaceShopParameter(shop);
}

// The shown-job-number rule (IsEnable, TotalLength, ShowLength).
inline void ShowRule(int64_t enable, int64_t total, int64_t show) {
  service::WorkerIDRules rules;
  rules.IsEnable = enable;
  rules.TotalLength = total;
  rules.ShowLength = show;
  data::SetWorkerIDRules(rules);
}

}  // namespace vdr::work::testing
