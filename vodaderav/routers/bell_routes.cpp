// Call bells from the web console: the registration mode.
#include "vodaderav/routers/routers.h"
#include "vodaderav/work/send/usb_can_send.h"
#include "vodaderav/work/smart_rcc_call.h"

namespace vdr::routers {
namespace {

void SaveRccCallRegModel(app::Gin& g) {
  if (!Guard(g)) return;
  work::RccCallRegisterModel m;
  if (!app::Bind(g, m)) return;
  if (m.RegisterType < 0 || m.RegisterType > 1) return g.Refused(app::kRuleBroken);
  work::SetRccCallRegModel(m);
  // The receiving terminal takes bells in only while in its address-import mode.
  if (m.IsRegisterModel && m.RegisterType == 0 && m.ReceiveAddress != 0)
    send::InitUsnSend(m.ReceiveAddress).EnableAddrImportMode();
  g.Success("设置成功");
}

}  // namespace

void RegisterBellRoutes(Engine& r) {
  r.GET("/rcc-call/reg-model", [](app::Gin& g) { g.Success(jsonx::Encode(*work::RccCallRegModel())); });
  r.POST("/rcc-call/reg-model", SaveRccCallRegModel);
}

}  // namespace vdr::routers
