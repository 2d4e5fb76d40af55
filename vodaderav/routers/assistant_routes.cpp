// The assistant programs' routes: stored jobs and their acknowledgement, the programs
// connected to the local broker, the caller relay, the wristband lockers; and the shop
// identity for the web console. All are GETs with query values and none is guarded.
#include "pkg/common/common.h"
#include "pkg/setup/setup.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/data/local/qel_service.h"
#include "vodaderav/data/rooms.h"
#include "vodaderav/routers/params.h"
#include "vodaderav/routers/reply_bound.h"
#include "vodaderav/routers/routers.h"
#include "vodaderav/business/receive.h"
#include "vodaderav/work/caller/caller.h"
#include "vodaderav/work/localmsg/localmsg.h"

namespace vdr::routers {
namespace {

struct CheckRegInfo {
  int64_t TenantID = 0;
  std::string TenantCode, ShopID, ShopName, ShopCode, WebsocketPort, WebsocketServer;
};
VDR_JSON_NAMED(CheckRegInfo, (TenantID, "tenantID"), (TenantCode, "tenantCode"), (ShopID, "shopID"),
               (ShopName, "shopName"), (ShopCode, "shopCode"), (WebsocketPort, "websocketPort"),
               (WebsocketServer, "websocketServer"))

struct UserInfo {
  std::string Token, PopedomValue;
  double MaxRebate = 0;
  CheckRegInfo RegInfo;
};
VDR_JSON_NAMED(UserInfo, (Token, "token"), (PopedomValue, "popedomValue"), (MaxRebate, "maxRebate"),
               (RegInfo, "regInfo"))

constexpr const char* kNoBill = "开单失败，请重试！";

// A job list, or refused with null on a store error.
void Rows(app::Gin& g, const local::QelRows& rows) {
  if (!rows.ok()) return g.Response(500, app::kError, nullptr);
  g.Success(jsonx::Encode(BoundedList(rows.value(), g.ServiceName)));
}

void GetQelServiceAllList(app::Gin& g) { Rows(g, local::QelService().GetAll()); }
void GetQelServiceByWait(app::Gin& g) { Rows(g, local::QelService().GetMsgByWait()); }
void GetQelServiceMsgWaitByComputer(app::Gin& g) {
  Rows(g, local::QelService().GetMsgWaitByComputer(g.Query("computer")));
}
void GetQelServiceByID(app::Gin& g) { Rows(g, local::QelService().GetMsgByID(g.Query("id"))); }

void GetQelServiceByCondition(app::Gin& g) {
  auto state = Atoi(g.Query("state"));
  Rows(g, local::QelService().GetMsgByDateTimeAndState(g.Query("startTime") + " 00:00:00",
                                                       g.Query("endTime") + " 23:59:59",
                                                       state.ok() ? state.value() : 0));
}

void UpdateQelServiceByID(app::Gin& g) {
  if (auto st = local::QelService().UpdateByID(g.Query("id"), g.Query("clientName")); !st.ok())
    return g.Refused(st.ErrorText());
  g.Success("处理成功");
}

void GetQelServicesClients(app::Gin& g) {
  auto list = localmsg::GetQelServiceOnlineClients();
  if (!list.ok()) return g.Failed(list.ErrorText());
  // A text may take six bytes a character once escaped; the rest of an entry is short.
  auto size_of = [](const localmsg::OnlineClient& c) {
    return 6 * (c.ClientID.size() + c.IP.size() + c.Port.size() + c.ClientName.size()) + 128;
  };
  // Parsed in order: each entry keeps its keys as the list writes them.
  g.Success(jsonx::OJson::parse(
      localmsg::OnlineClientsJSON(BoundedList(list.value(), g.ServiceName, size_of), list.value().empty()), nullptr,
      false));
}

void QelServicesClientAck(app::Gin& g) {
  const std::string id = g.Query("clientId"), name = g.Query("clientName");
  if (id.empty() || name.empty()) return g.Refused(app::kRuleBroken);
  if (auto st = localmsg::QelServiceClientAck(id, name); !st.ok()) return g.Failed(st.ErrorText());
  g.Success();
}

// The caller relay: the number as the caller-ID box sends it; no reply body.
void QelServicesAskTel(app::Gin& g) {
  const std::string tel = g.Query("tel");
  if (tel.empty()) return g.Refused(app::kRuleBroken);
  const std::string number = caller::CallerNumber(tel);
  qellog::Info("监听到小岚来电号码:" + caller::MaskNumber(number));
  caller::PublishCallerNumber(number);
  g.Res.status = 200;
  g.Res.body.clear();
}

// The wristband of the query's locker card, or the reply written and nullopt.
std::optional<service::HandBrand> Wristband(app::Gin& g) {
  const std::string id = g.Query("cabinetCardID");
  if (id.empty()) {
    g.Refused(app::kRuleBroken);
    return std::nullopt;
  }
  auto band = data::GetHandBrandByCabinetID(id);
  if (!band) g.Declined("无效手牌");
  return band;
}

// After a failed bill change: success when the wristband holds a bill already, else
// declined (with the change's error when the bills cannot be read).
void AnswerByBills(app::Gin& g, const service::HandBrand& band, const std::string& error, const char* none) {
  auto bills = business::ReceiveBusiness().GetReceive(band.ID, "HandBrandId");
  if (!bills.ok()) return g.Declined(error);
  if (!bills.value().empty()) return g.Success(jsonx::Encode(band));
  g.Declined(none);
}

void QelServicesCabinetLockCheck(app::Gin& g) {
  if (auto band = Wristband(g)) g.Success(jsonx::Encode(*band));
}

void QelServicesCabinetLockOpen(app::Gin& g) {
  auto band = Wristband(g);
  if (!band) return;
  auto opened =
      business::ReceiveBusiness().ProcessInvoiceRoom("", band->ID, g.Query("joinId"), "", g.Query("passWord"));
  if (opened.ok()) return g.Success(jsonx::Encode(*band));
  AnswerByBills(g, *band, opened.ErrorText(), kNoBill);
}

// A failed password change is declined with its error: the wristband holding a bill is the
// usual case and says nothing about whether the password was stored.
void QelServicesCabinetLockUpdatePassWord(app::Gin& g) {
  auto band = Wristband(g);
  if (!band) return;
  auto updated = business::ReceiveBusiness().UpdateReceivePassWord(band->ID, g.Query("passWord"));
  if (!updated.ok()) return g.Declined(updated.ErrorText());
  g.Success(jsonx::Encode(*band));
}

void QelServicesCabinetLockCollect(app::Gin& g) {
  auto band = Wristband(g);
  if (!band) return;
  auto bills = business::ReceiveBusiness().GetReceive(band->ID, "HandBrandId");
  if (!bills.ok()) return g.Declined(bills.ErrorText());
  if (!bills.value().empty()) return g.Declined("手牌内有接待单,不允许收牌");
  g.Success(jsonx::Encode(*band));
}

void Auth(app::Gin& g) {
  UserInfo u;
  u.RegInfo = CheckRegInfo{common::CurTenantID(), common::CurTenantCode(), common::CurShopID(),
                           common::CurShopName(), common::CurShopCode(), setup::Config.MQTT.Server.WsAddr, ""};
  jsonx::OJson j = jsonx::Encode(u);
  // A whole number is written without a decimal point, as the console's clients read it.
  if (u.MaxRebate == static_cast<double>(static_cast<int64_t>(u.MaxRebate)))
    j["maxRebate"] = static_cast<int64_t>(u.MaxRebate);
  g.Success(j);
}

}  // namespace

void RegisterAuthRoute(Engine& r) {
  r.GET("/auth", Auth);
  r.Immediate("GET", "/auth");
}

void RegisterAssistantRoutes(Engine& r) {
  r.GET("/qel-service", GetQelServiceAllList);
  r.GET("/qel-service/get-wait", GetQelServiceByWait);
  r.GET("/qel-service/computer/get-wait", GetQelServiceMsgWaitByComputer);
  r.GET("/qel-service/get", GetQelServiceByCondition);
  r.GET("/qel-service/get-id", GetQelServiceByID);
  r.GET("/qel-service/update", UpdateQelServiceByID);
  r.GET("/qel-service/online-client/get", GetQelServicesClients);
  r.GET("/qel-service/client/ack", QelServicesClientAck);
  r.GET("/qel-service/client/ask-tel", QelServicesAskTel);
  r.GET("/qel-service/cabinet-lock/open", QelServicesCabinetLockOpen);
  r.GET("/qel-service/cabinet-lock/check", QelServicesCabinetLockCheck);
  r.GET("/qel-service/cabinet-lock/collect", QelServicesCabinetLockCollect);
  r.GET("/qel-service/cabinet-lock/update-password", QelServicesCabinetLockUpdatePassWord);
}

}  // namespace vdr::routers
