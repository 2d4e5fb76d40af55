// Wireless call bells registered at room terminals, and the call-robot request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qellib/common/jsonx/record.h"
#include "vodaderav/service/client.h"

namespace vdr::service {

struct RccCall {
  std::string ID;       // the cloud's id of the registration
  std::string Address;  // bus address (decimal text) of the receiving room terminal
  std::string LingID;   // the bell's own id
  int64_t Loc = 0;      // position number at that terminal
  std::string LocRemark;
  std::string ShopID;
};
VDR_JSON_NAMED(RccCall, (ID, "id"), (Address, "address"), (LingID, "lingID"), (Loc, "loc"),
               (LocRemark, "locRemark"), (ShopID, "shopID"))

struct RegisterRccReq {
  std::string ID;  // empty registers a new bell
  std::string Address;
  std::string LingID;
  std::string LocRemark;
};
VDR_JSON_NAMED(RegisterRccReq, (ID, "id"), (Address, "address"), (LingID, "lingID"), (LocRemark, "locRemark"))

struct RobotJobRes {
  int64_t Code = 0;
  std::string Msg;
};
VDR_JSON_NAMED(RobotJobRes, (Code, "code"), (Msg, "msg"))

struct RccCallService : ShopClient {
  Result<std::vector<RccCall>> GetAllByShop(const std::string& shopID) const;
  Result<RccCall> RegisterRccCall(const std::string& shopID, const RegisterRccReq& req) const;
  Status DeleteRccCall(const std::string& shopID, const std::string& id) const;
  // POST RobotServer + "/saas-robot-service/api/v1/call-robot?roomId=%s".
  Status RobotJob(const std::string& roomID) const;
};

}  // namespace vdr::service
