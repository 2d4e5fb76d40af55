// Call bells from the web console: the registration mode, the bells waiting for
// registration (list, clear, bind), the candidate rooms and the registered bells (list,
// change, delete). Bind, clear and delete answer failed, the change refused.
#include "vodaderav/routers/routers.h"
#include "vodaderav/routers/terminal.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/work/device/smart_rcc_call.h"

namespace vdr::routers {
namespace {

void SaveRccCallRegModel(app::Gin& g) {
  if (!Guard(g)) return;
  work::RccCallRegisterModel m;
  if (!app::Bind(g, m)) return;
  if (m.RegisterType < 0 || m.RegisterType > 1) return g.Refused(app::kRuleBroken);
  // The receiving terminal takes bells in only while in its address-import mode; a mode
  // whose receiving terminal cannot be reached is refused and not taken.
  std::optional<send::UsbCanSend> receiver;
  if (m.IsRegisterModel && m.RegisterType == 0 && m.ReceiveAddress != 0) {
    receiver = SenderFor(g, m.ReceiveAddress);
    if (!receiver) return;
  }
  work::SetRccCallRegModel(m);
  if (receiver) receiver->EnableAddrImportMode();
  g.Success("设置成功");
}

void CleanRccCallRegInfo(app::Gin& g) {
  if (!Guard(g)) return;
  if (auto st = work::CleanRccCallRegInfo(g.Query("lingID")); !st.ok()) return g.Failed(st.ErrorText());
  g.Success("清除成功");
}

// A bell that fails to register is reported with its id; the others stay bound.
void BindRccCallRegInfo(app::Gin& g) {
  if (!Guard(g)) return;
  if (auto st = work::BindRccCallRegInfo(g.Query("address")); !st.ok()) return g.Failed(st.ErrorText());
  g.Success("绑定完成");
}

void UpdateRccCall(app::Gin& g) {
  if (!Guard(g)) return;
  work::UpdateRccCallReq req;
  if (!app::Bind(g, req)) return;
  if (req.LingID.empty() || (req.RoomID.empty() && req.LocRemark.empty())) return g.Refused(app::kRuleBroken);
  if (auto st = work::UpdateRccCall(req.LingID, req.RoomID, req.LocRemark); !st.ok())
    return g.Refused(st.ErrorText());
  g.Success("修改成功");
}

void DeleteRccCallList(app::Gin& g) {
  if (!Guard(g)) return;
  if (auto st = work::DelRccCallByKey(g.Param("lingID")); !st.ok()) return g.Failed(st.ErrorText());
  g.Success("删除成功");
}

void RccCallRegModel(app::Gin& g) { g.Success(jsonx::Encode(*work::RccCallRegModel())); }
void RccCallRegInfo(app::Gin& g) { g.Success(jsonx::Encode(work::GetRccCallRegInfo())); }
void RccCallRooms(app::Gin& g) { g.Success(jsonx::Encode(work::GetRccCallRooms())); }
void RccCallList(app::Gin& g) { g.Success(jsonx::Encode(work::GetRccCallByKey(g.Query("key")))); }

}  // namespace

void RegisterBellRoutes(Engine& r) {
  r.GET("/rcc-call/reg-model", RccCallRegModel);
  r.POST("/rcc-call/reg-model", SaveRccCallRegModel);
  r.GET("/rcc-call/reg-info", RccCallRegInfo);
  r.DELETE("/rcc-call/reg-info", CleanRccCallRegInfo);
  r.PUT("/rcc-call/reg-info/bind", BindRccCallRegInfo);
  r.GET("/rcc-call/rooms", RccCallRooms);
  r.GET("/rcc-call", RccCallList);
  r.POST("/rcc-call", UpdateRccCall);
  r.DELETE("/rcc-call/del/:lingID", DeleteRccCallList);
}

}  // namespace vdr::routers
