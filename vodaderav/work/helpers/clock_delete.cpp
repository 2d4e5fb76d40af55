/*
 * Decides whether a clock row's item may be deleted; an empty optional means yes, otherwise the
 * rows say why not. Technicians have a branch of their own that always returns. For other cards
 * the first check that settles the matter returns, so the order of the checks is part of the rule.
 */
#include "vodaderav/work/helpers/clock_delete.h"

#include <cmath>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/utils/utils.h"
#include "vodaderav/data/goods.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/work/rules/smart_boxes.h"

namespace vdr::work {
namespace {

std::vector<std::string> Desk(std::string reason) { return {std::move(reason), kToTheDesk}; }

}  // namespace

bool IsAddOnItem(const std::string& goodsID) {
  auto goods = data::GetGoodsTsInfo(goodsID);
  // Goods that are not found count as ordinary items, so a technician is refused and others face
  // the time checks.
  return goods && utils::CheckHaveSubString(data::ShopParameter()->Text("DefaultConsumeSpiceType"),
                                            goods->GoodsType1ID, ",");
}

std::optional<std::vector<std::string>> ClockDeleteRefusal(const business::WorkerClockState& row, const Worker& holder,
                                                           int cardType, bool smallItemFree) {
  const auto shop = data::ShopParameter();
  const bool addOn = IsAddOnItem(row.GoodsID);
  if (cardType == kCardTechnician) {
    if (!addOn) return Desk("您不能删除非药水项目");
    if (!shop->Flag("IsAllowDeleteConsumeSpice")) return Desk("系统不允许删除药水项目");
    if (row.WorkerID != holder.ArchivesID) return Desk("非本人项目不能删除");
    return std::nullopt;
  }
  if (addOn) return std::nullopt;
  if (!row.EndDatetime.empty()) return Desk("项目已经完成,您不能删除");
  if (row.StartDatetime.empty()) return std::nullopt;
  const int limit = shop->Int("AllowDeleteStartGoodsMinute");
  auto [elapsed, readable] = utils::DateBetweenMinutes(row.StartDatetime);
  // A start that cannot be read is never taken for a recent one.
  if (limit == 0 || !readable) return Desk("项目已经开始,您不能删除");
  // Fractions are dropped: with a limit of 5, 4.9 minutes becomes 4 and passes, while 5.0 is
  // refused.
  const int minutes = static_cast<int>(std::trunc(elapsed));
  if (minutes >= limit)
    return std::vector<std::string>{gofmt::Sprintf("项目已经起钟%d分钟", minutes), gofmt::Sprintf("已超出%d分钟限制", limit),
                                    kToTheDesk};
  // Placed after the limit check, so a small-item worker skips the permission but not the time
  // limit.
  if (smallItemFree && cardType == kCardSmallItem) return std::nullopt;
  if (!HasRight(holder, 2)) return Desk("项目已经开始,您不能删除");
  return std::nullopt;
}

}  // namespace vdr::work
