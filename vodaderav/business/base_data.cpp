/*
 * Keeps the process-wide base data in one slot behind a mutex. Base() hands out a shared_ptr copy,
 * so a reader keeps the object it got even after SetBase() swaps in another.
 */
#include "vodaderav/business/base_data.h"

#include <mutex>

namespace vdr::business {
namespace {

class EmptyBase : public BaseData {
 public:
  std::optional<GoodsTsInfo> GetGoodsTsInfo(const std::string&) const override { return std::nullopt; }
  std::optional<service::Worker> GetWorkerByArchivesID(const std::string&) const override { return std::nullopt; }
  std::vector<service::RoomInfo> GetRooms() const override { return {}; }
  std::vector<service::GoodsTimeInfo> GetGoodsTime(const std::string&) const override { return {}; }
  std::string DefaultConsumeSpiceType() const override { return ""; }
  bool IsUserGoodsTime() const override { return false; }
  std::string MinisterCostHeadShipIds() const override { return ""; }
};

std::mutex mu;
// Call this with mu held, since it returns the slot itself and not a copy. The first use fills it
// with an empty venue.
std::shared_ptr<const BaseData>& Slot() {
  static std::shared_ptr<const BaseData> base = std::make_shared<EmptyBase>();
  return base;
}

}  // namespace

std::shared_ptr<const BaseData> Base() {
  std::lock_guard lock(mu);
  return Slot();
}

void SetBase(std::shared_ptr<const BaseData> base) {
  std::lock_guard lock(mu);
  Slot() = base ? std::move(base) : std::make_shared<EmptyBase>();
}

}  // namespace vdr::business
