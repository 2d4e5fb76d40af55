/*
 * Joins the call-bell, reservation and member facades to two kinds of cloud client. Bells and
 * reservations use plain services, which Made() fills with the current tenant and shop code;
 * member lookups use Operating() and decode the reply's JSON text through ReadPayload(). Bell and
 * reservation failures are logged here before they are returned.
 */
#include "vodaderav/business/calls_members.h"

#include <cctype>

#include "pkg/common/common.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/jsonx/jsonx.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/service/destine_order.h"
#include "vodaderav/business/decode.h"
#include "vodaderav/business/operating.h"

namespace vdr::business {
namespace {

// Svc can be any service with TenantID and ShopCode fields. The shop is read anew on each call, so
// no identity is kept between calls.
template <class Svc>
Svc Made() {
  auto shop = ShopClient();
  Svc svc;
  svc.TenantID = shop.TenantID;
  svc.ShopCode = shop.ShopCode;
  return svc;
}

}  // namespace

std::string ShortDateTime(const std::string& t) {
  // "2024-05-01T13:45:00+08:00": month, day and time as written.
  if (t.size() < 19 || (t[10] != 'T' && t[10] != 't' && t[10] != ' ')) return "";
  // These positions hold the digits of month, day, hour, minute and second, the parts that are
  // returned.
  for (int k : {5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
    if (!std::isdigit(static_cast<unsigned char>(t[k]))) return "";
  // For the text above this joins "05-01" and "13:45:00"; the zone is cut off, not converted.
  return t.substr(5, 5) + " " + t.substr(11, 8);
}

// The request goes out with an empty ID, whereas Update() passes on the caller's record as it is;
// both end in the same service call.
Result<service::RccCall> RccCallBusiness::Register(const std::string& address, const std::string& lingID,
                                                   const std::string& locRemark) const {
  auto saved = Made<service::RccCallService>().RegisterRccCall(common::CurShopID(),
                                                               service::RegisterRccReq{"", address, lingID, locRemark});
  if (!saved.ok()) qellog::Errorf("注册呼叫铃 失败： %s", saved.ErrorText());
  return saved;
}

Result<service::RccCall> RccCallBusiness::Update(const service::RegisterRccReq& req) const {
  auto saved = Made<service::RccCallService>().RegisterRccCall(common::CurShopID(), req);
  if (!saved.ok()) qellog::Errorf("保存呼叫铃信息失败： %s", saved.ErrorText());
  return saved;
}

Status RccCallBusiness::DeleteByID(const std::string& ID) const {
  // The service percent-encodes the id in the path.
  auto st = Made<service::RccCallService>().DeleteRccCall(common::CurShopID(), ID);
  if (!st.ok()) qellog::Errorf("删除已经注册呼叫铃[%s]失败:%s", ID, st.ErrorText());
  return st;
}

Result<std::vector<DestineInfoDTO>> DestineOrderBusiness::GetDestineInfo(int mode, const std::string& key) const {
  auto list = Made<service::DestineOrderService>().GetDestineInfo(mode, common::CurShopID(), key);
  if (!list.ok()) {
    qellog::Errorf("获取预约记录 失败： %s", list.ErrorText());
    return list.error();
  }
  std::vector<DestineInfoDTO> out;
  // The fields are filled by position, so this order must follow the struct's declaration; a
  // swapped pair of strings would still compile.
  for (const auto& d : list.value())
    out.push_back(DestineInfoDTO{d.WorkerArchiveID, d.WorkerID, ShortDateTime(d.StartDateTime),
                                 ShortDateTime(d.EndDateTime), d.RoomID, d.RoomShowID, d.Suretel, d.Name,
                                 d.DestineID});
  return out;
}

Result<std::vector<ClientInfoDTO>> ClientInfoBusiness::GetClientInfo(int keyType, const std::string& keyId) const {
  return ReadPayload<std::vector<ClientInfoDTO>>(Operating().GetClientInfo(WorkerID, service::GetClientInfoReq{keyType, keyId}));
}

Result<std::vector<ClientAnaphylaxisDTO>> ClientInfoBusiness::GetClientAnaphylaxis(int keyType,
                                                                                   const std::string& keyId) const {
  return ReadPayload<std::vector<ClientAnaphylaxisDTO>>(
      Operating().GetClientAnaphylaxis(WorkerID, service::GetClientInfoReq{keyType, keyId}));
}

}  // namespace vdr::business
