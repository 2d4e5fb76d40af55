// The attendance terminals' push protocol under /iclock, and the console's three routes
// over it. None is guarded; the terminals' two GETs answer plain text, the rest the
// envelope.
#include "vodaderav/data/local/zk_smart.h"
#include "vodaderav/routers/routers.h"
#include "vodaderav/work/att/att.h"

namespace vdr::routers {
namespace {

// An attendance upload holds a terminal's users or logs; far larger is not a terminal's.
constexpr std::size_t kMaxAttUpload = 8 * 1024 * 1024;

void PlainText(app::Gin& g, const std::string& text) {
  g.Res.status = 200;
  g.Res.Set("Content-Type", "text/plain; charset=utf-8");
  g.Res.body = text;
}

void InitAttInfo(app::Gin& g) {
  local::ZKSmartInfo info;
  info.SN = g.Query("SN");
  info.Options = g.Query("options");
  info.Language = g.Query("language");
  info.Pushver = g.Query("pushver");
  info.PushOptionsFlag = g.Query("PushOptionsFlag");
  PlainText(g, att::InitAttInfo(info));
}

// The server address is the Host header split at its first colon.
void HeartBeat(app::Gin& g) {
  const std::string host = g.Req.Header("Host");
  const auto colon = host.find(':');
  PlainText(g, att::HeartBeat(g.Query("SN"), host.substr(0, colon),
                              colon == std::string::npos ? "" : host.substr(colon + 1)));
}

void GetOnLineZKSmart(app::Gin& g) {
  auto list = att::GetZKSmartOnLineList();
  // Before any poll the list is null.
  if (list.empty()) return g.Success();
  g.Success(jsonx::Encode(list));
}

void GetZKSmartUsers(app::Gin& g) {
  auto users = local::ZKSmartUserService().GetAll();
  if (!users.ok()) return g.Response(500, app::kError, nullptr);
  g.Success(jsonx::Encode(users.value()));
}

void ReadSmartUserCMD(app::Gin& g) {
  const std::string sn = g.Query("SN");
  if (sn.empty()) return g.Refused("参数错误检查SN");
  if (auto st = att::AddCmd(att::kQueryUsers, sn); !st.ok()) return g.Refused(st.ErrorText());
  g.Success("命令已创建");
}

void HandleCmd(app::Gin& g) { g.Success(att::HandleCmd(g.Query("SN"), g.Req.body)); }
void HandleRtData(app::Gin& g) { g.Success(att::HandleRtData(g.Query("SN"), g.Query("table"), g.Req.body)); }

}  // namespace

void RegisterAttRoutes(Engine& r) {
  r.GET("/iclock/cdata", InitAttInfo);
  r.GET("/iclock/getrequest", HeartBeat);
  r.POST("/iclock/devicecmd", HandleCmd, kMaxAttUpload);
  r.POST("/iclock/cdata", HandleRtData, kMaxAttUpload);
  r.GET("/iclock/att/online-smart", GetOnLineZKSmart);
  r.GET("/iclock/att/smart-users", GetZKSmartUsers);
  r.GET("/iclock/att/smart-cmd/get-users", ReadSmartUserCMD);
}

}  // namespace vdr::routers
