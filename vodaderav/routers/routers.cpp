/*
 * Builds one process-wide engine on the first InitRouter call and serves it through a single
 * catch-all mux entry. Api hands out that same engine without registering anything, so it has
 * routes only after InitRouter has run. The helpers below are shared by the route families: the
 * busy check, the password mask and the wording for a target.
 */
#include "vodaderav/routers/routers.h"

#include <mutex>

#include "qellib/common/gofmt/gofmt.h"
#include "pkg/http/call_share.h"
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

}  // namespace

const httpd::Mux& InitRouter(bool isDebug) {
  static std::once_flag once;
  static NoDestroy<httpd::Mux> mux;
  // The first call alone decides isDebug; later calls ignore their argument and get the same mux.
  std::call_once(once, [isDebug] {
    using R = setup::RestSection;
    http::SetCallShares(static_cast<int>(R::Or(setup::Config.Rest.CloudCalls, R::kCloudCalls)),
                        static_cast<int>(R::Or(setup::Config.Rest.CloudCallsTotal, R::kCloudCallsTotal)));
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
  // 0 gives the wording for all devices, 12 gives 设备12.
  return address == 0 ? std::string("所有设备") : gofmt::Sprintf("设备%d", address);
}

}  // namespace vdr::routers
