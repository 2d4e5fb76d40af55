#include "vodaderav/routers/routers.h"

#include <map>
#include <memory>
#include <mutex>

#include "qellib/common/gofmt/gofmt.h"
#include "pkg/setup/setup.h"
#include "qellib/common/nodestroy/nodestroy.h"
#include "vodaderav/work/rules/smart_gate.h"

namespace vdr::routers {
namespace {

// Never destroyed: request threads may still run while the process exits.
Engine& TheEngine() {
  static NoDestroy<Engine> e;
  return *e;
}

// The routes that wait on an outside peer, by family: each family holds at most its share
// of the request threads. Every other route is local and never waits on a peer.
struct CloudRoute {
  const char* family;
  const char* method;
  const char* pattern;
  const char* query_method = "";  // "": every request of the route
};
const CloudRoute kCloudRoutes[] = {
    {"reception", "GET", "/qel-service/cabinet-lock/open"},
    {"reception", "GET", "/qel-service/cabinet-lock/check"},
    {"reception", "GET", "/qel-service/cabinet-lock/collect"},
    {"reception", "GET", "/qel-service/cabinet-lock/update-password"},
    {"reception", "GET", "/api/GateService/SwipeCard", "SearchCardAcs"},
    {"release", "POST", "/do-update"},
    {"bell-registry", "POST", "/rcc-call"},
    {"bell-registry", "DELETE", "/rcc-call/del/:lingID"},
    {"bell-registry", "PUT", "/rcc-call/reg-info/bind"},
    {"base-data", "POST", "/data/upload"},
};

void ShareCloudFamilies(Engine& e) {
  const int limit = static_cast<int>(setup::RestSection::Or(setup::Config.Rest.CloudCalls, setup::RestSection::kCloudCalls));
  std::map<std::string, std::shared_ptr<CloudShare>> shares;
  for (const auto& r : kCloudRoutes) {
    auto& share = shares[r.family];
    if (!share) share = std::make_shared<CloudShare>(r.family, limit);
    e.Share(r.method, r.pattern, share, r.query_method);
  }
}

}  // namespace

const httpd::Mux& InitRouter(bool isDebug) {
  static std::once_flag once;
  static NoDestroy<httpd::Mux> mux;
  std::call_once(once, [isDebug] {
    Engine& e = TheEngine();
    if (isDebug) RegisterDocs(e);
    e.Static("/upload/img", "static/img");
    RegisterSystemRoutes(e);
    RegisterAuthRoute(e);
    RegisterAssistantRoutes(e);
    RegisterSmartRoutes(e);
    RegisterPanelRoutes(e);
    RegisterBellRoutes(e);
    RegisterPeripheralRoutes(e);
    RegisterConsoleRoutes(e);
    RegisterFirmwareRoutes(e);
    RegisterBrightRoutes(e);
    RegisterAttRoutes(e);
    RegisterFaceRoutes(e);
    ShareCloudFamilies(e);
    mux->Handle("/", e.AsRoute());
  });
  return *mux;
}

const Engine& Api() { return TheEngine(); }

bool Guard(app::Gin& g, const std::vector<int64_t>& addresses) {
  auto [text, busy] = work::DetectionRec(addresses);
  if (!busy) return true;
  g.Refused(text);
  return false;
}

std::string MaskedPassword(const std::string& password) { return password.empty() ? "" : kPasswordMask; }

std::string TargetText(int64_t address) {
  return address == 0 ? std::string("所有设备") : gofmt::Sprintf("设备%d", address);
}

}  // namespace vdr::routers
