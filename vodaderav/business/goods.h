// The goods facade: turnstile items, tea and add-on items on a bill, taking a consumed
// line back and changing the item of a clock.
#pragma once

#include <string>
#include <vector>

#include "qellib/common/jsonx/record.h"
#include "qellib/common/result/result.h"
#include "vodaderav/service/operating_dto.h"

namespace vdr::business {

// A turnstile's configuration.
struct GetGateInfoRes {
  std::string GateIndex, GateName, Sex;
};
VDR_JSON_NAMED(GetGateInfoRes, (GateIndex, "gateIndex"), (GateName, "gateName"), (Sex, "sex"))

// One item and its amount for a tea or add-on order.
struct GoodsAmountCommand {
  std::string GoodsId;
  int Amount = 0;
};

class GoodsBusiness {
 public:
  std::string WorkerID;

  Status AddGateGoods(const std::string& receiveID, const std::string& gateIndex) const;
  // A configuration that cannot be read is an error, so a turnstile never opens on it.
  Result<GetGateInfoRes> GetGateInfoByIndex(const std::string& gateIndex) const;
  Status AddCommomTeabill(const std::string& receiveID, const std::string& seat,
                          const std::vector<GoodsAmountCommand>& commands) const;
  Status RecTeaBill(const service::DeliveryTeaReq& req) const;
  Status AddConsumeSpice(const std::string& receiveID, const std::vector<GoodsAmountCommand>& commands) const;
  Status DeleteConsumeGoods(const std::string& receiveID, const std::string& aConsumeID) const;
  // Note the order: wristband and room second and third, assignment and new item after.
  Status ChangeConsumeGoods(const std::string& receiveID, const std::string& aHandBrandID, const std::string& aRoomID,
                            const std::string& aConsumeWorkerID, const std::string& goodsId, int aModel) const;
};

}  // namespace vdr::business
