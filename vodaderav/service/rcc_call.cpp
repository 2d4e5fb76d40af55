/*
 * Talks to two servers: bell registrations are read, added and deleted on the main server, while
 * the robot request goes to RobotServer. The registrations use the shared data helpers, but the
 * robot's reply has its own code and message layout, so RobotJob sends and judges it by hand.
 */
#include "vodaderav/service/rcc_call.h"

#include "qellib/common/jsonx/jsonx.h"
#include "vodaderav/service/endpoints.h"

namespace vdr::service {

Result<std::vector<RccCall>> RccCallService::GetAllByShop(const std::string& shopID) const {
  return GetData<std::vector<RccCall>>(GetEndpoints().Server + "/api/k7/rcc-call/get?shopid=" +
                                       http::Escape(shopID));
}

// The request has no position or shop field: the shop goes in the query, and Loc is known only
// from the returned record.
Result<RccCall> RccCallService::RegisterRccCall(const std::string& shopID, const RegisterRccReq& req) const {
  return PostData<RccCall>(GetEndpoints().Server + "/api/k7/rcc-call/register?shopid=" + http::Escape(shopID), req);
}

// Both ids are path segments here, so each is escaped separately to keep a slash inside an id from
// splitting the path.
Status RccCallService::DeleteRccCall(const std::string& shopID, const std::string& id) const {
  return DeleteData(GetEndpoints().Server + "/api/k7/rcc-call/" + http::Escape(shopID) + "/" + http::Escape(id));
}

Status RccCallService::RobotJob(const std::string& roomID) const {
  const std::string url =
      GetEndpoints().RobotServer + "/saas-robot-service/api/v1/call-robot?roomId=" + http::Escape(roomID);
  RobotJobRes res;
  // The room travels in the URL; the body is just a default-built record and carries no
  // information.
  auto st = Remote(url).PostEntity(RobotJobRes{}, res);
  if (!st.ok()) return Error(AccessErrorText(url, st.ErrorText()));
  // A refusal returns the robot service's own message without the URL, unlike the access failure
  // above.
  if (res.Code != http::kCodeOK) return Error(res.Msg);
  return {};
}

}  // namespace vdr::service
