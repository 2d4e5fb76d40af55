/*
 * Turns each goods action into one front-desk operation for the current shop, sent in the name of
 * the object's WorkerID, which must be set first. The methods only arrange their arguments into
 * request records and return the operation's outcome; reading a turnstile's configuration is the
 * one case that also decodes a record from the reply.
 */
#include "vodaderav/business/goods.h"

#include "qellib/common/jsonx/jsonx.h"
#include "vodaderav/business/decode.h"
#include "vodaderav/business/operating.h"

namespace vdr::business {
namespace {

// Keeps the order and any repeated goods as given; an empty list gives an empty request list.
std::vector<service::AddGoodsDetailReq> Details(const std::vector<GoodsAmountCommand>& commands) {
  std::vector<service::AddGoodsDetailReq> out;
  for (const auto& c : commands) out.push_back(service::AddGoodsDetailReq{c.GoodsId, c.Amount});
  return out;
}

}  // namespace

Status GoodsBusiness::AddGateGoods(const std::string& receiveID, const std::string& gateIndex) const {
  return Operating().AddGateConsume(WorkerID, service::AddGateConsumeReq{receiveID, gateIndex});
}

// The request type is shared with AddGateGoods(), so the bill ID is sent empty here.
Result<GetGateInfoRes> GoodsBusiness::GetGateInfoByIndex(const std::string& gateIndex) const {
  // Unreadable configuration is an error, so that the turnstile refuses rather than opens.
  return ReadRecord<GetGateInfoRes>(Operating().GetGateInfoByIndex(WorkerID, service::AddGateConsumeReq{"", gateIndex}),
                                    "查询闸机配置信息！ 转换失败： %s");
}

Status GoodsBusiness::AddCommomTeabill(const std::string& receiveID, const std::string& seat,
                                       const std::vector<GoodsAmountCommand>& commands) const {
  return Operating().AddTeaConsume(WorkerID, service::AddTeaConsumeReq{receiveID, seat, Details(commands)});
}

Status GoodsBusiness::RecTeaBill(const service::DeliveryTeaReq& req) const {
  return Operating().RecTeaBill(WorkerID, req);
}

// WorkerID goes out twice, as the acting worker and inside the request itself.
Status GoodsBusiness::AddConsumeSpice(const std::string& receiveID,
                                      const std::vector<GoodsAmountCommand>& commands) const {
  return Operating().AddConsumeSpice(WorkerID, service::AddConsumeSpiceReq{receiveID, WorkerID, Details(commands)});
}

Status GoodsBusiness::DeleteConsumeGoods(const std::string& receiveID, const std::string& aConsumeID) const {
  return Operating().BackConsumption(WorkerID, service::BackConsumptionReq{receiveID, aConsumeID});
}

// The request takes assignment and goods before wristband and room, unlike this parameter list;
// five of the six values are strings, so a swap would still compile.
Status GoodsBusiness::ChangeConsumeGoods(const std::string& receiveID, const std::string& aHandBrandID,
                                         const std::string& aRoomID, const std::string& aConsumeWorkerID,
                                         const std::string& goodsId, int aModel) const {
  return Operating().ChangedGoods(
      WorkerID, service::ChangeGoodsClockReq{receiveID, aConsumeWorkerID, goodsId, aHandBrandID, aRoomID, aModel});
}

}  // namespace vdr::business
