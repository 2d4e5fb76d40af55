#include "vodaderav/routers/routers.h"

#include <mutex>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/nodestroy/nodestroy.h"
#include "vodaderav/work/smart_gate.h"

namespace vdr::routers {
namespace {

Engine* g_engine = nullptr;

}  // namespace

const httpd::Mux& InitRouter(bool isDebug) {
  static std::once_flag once;
  static httpd::Mux* mux = nullptr;
  std::call_once(once, [isDebug] {
    // Never destroyed: request threads may still run while the process exits.
    g_engine = new Engine();
    if (isDebug) RegisterDocs(*g_engine);
    g_engine->Static("/upload/img", "static/img");
    RegisterSystemRoutes(*g_engine);
    RegisterAuthRoute(*g_engine);
    RegisterAssistantRoutes(*g_engine);
    RegisterSmartRoutes(*g_engine);
    RegisterPanelRoutes(*g_engine);
    RegisterBellRoutes(*g_engine);
    RegisterPeripheralRoutes(*g_engine);
    RegisterConsoleRoutes(*g_engine);
    RegisterFirmwareRoutes(*g_engine);
    RegisterBrightRoutes(*g_engine);
    RegisterAttRoutes(*g_engine);
    RegisterFaceRoutes(*g_engine);
    mux = new httpd::Mux();
    mux->Handle("/", g_engine->AsRoute());
  });
  return *mux;
}

const Engine& Api() { return *g_engine; }

bool Guard(app::Gin& g, const std::vector<int64_t>& addresses) {
  auto [text, busy] = work::DetectionRec(addresses);
  if (!busy) return true;
  g.Refused(text);
  return false;
}

std::string TargetText(int64_t address) {
  return address == 0 ? std::string("所有设备") : gofmt::Sprintf("设备%d", address);
}

}  // namespace vdr::routers
