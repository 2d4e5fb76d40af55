// Version, log tail, self-update, CAN adapter settings and reset, raw frames, turnstile.
#include <atomic>
#include <thread>

#include "pkg/common/common.h"
#include "pkg/http/call_share.h"
#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/update/update.h"
#include "vodaderav/can/can.h"
#include "vodaderav/data/local/config.h"
#include "vodaderav/data/local/gate_api.h"
#include "vodaderav/routers/reply_bound.h"
#include "vodaderav/routers/routers.h"
#include "vodaderav/routers/terminal.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/work/wristband/turnstile.h"

namespace vdr::routers {
namespace {

// The longest terminal message, in frames: a raw send holds no more.
constexpr std::size_t kMaxRawFrames = 129;

struct FramesData {
  uint8_t Address = 0;
  std::string Frames;
};
VDR_JSON_NAMED(FramesData, (Address, "address"), (Frames, "frames"))

struct UpgradeInfo {
  std::string UpdateVer;
  std::string UpdateURL;
};
VDR_JSON_NAMED(UpgradeInfo, (UpdateVer, "updateVer"), (UpdateURL, "updateUrl"))

constexpr const char* kUpdateFailed = "执行升级出错";

void GetVersion(app::Gin& g) { g.Success(common::ServerVer()); }

void ShowLogs(app::Gin& g) {
  g.Res.status = 200;
  g.Res.Set("Content-Type", "text/plain; charset=utf-8");
  g.Res.body = gofmt::Sprintf("Hello 岚拓软件 同步日志 版本%s ", common::ServerVer()) + "\n" +
               BoundedTail(qellog::GetLastLines(500), g.ServiceName);
}

// One update at a time: a second request is refused while one downloads and installs, and
// after an install while its restart runs; a refused update, a restart that fails and one
// after which no new instance takes over in time free it.
std::atomic<bool> g_updating{false};

void DoUpdate(app::Gin& g) {
  UpgradeInfo info;
  if (!app::Bind(g, info)) return;
  if (info.UpdateURL.empty() || info.UpdateVer.empty()) return g.Refused(app::kRuleBroken);
  bool expected = false;
  if (!g_updating.compare_exchange_strong(expected, true)) {
    qellog::Info("自动更新未执行:另一次升级正在下载、安装或等待新版本接手");
    return g.Refused(kUpdateFailed);
  }
  const std::string running = common::ServerVer();
  const bool done = update::UpdateSelf(running, info.UpdateVer, info.UpdateURL);
  if (!done) {
    g_updating = false;
    return g.Refused(kUpdateFailed);
  }
  qellog::Infof("新CAN服务 正在从版本：%s 升级到 版本：%s 之后将自动重启！", running, info.UpdateVer);
  // A restart that works ends this process with the flag still set.
  std::thread([] {
    if (!update::Restart().ok()) g_updating = false;
  }).detach();
  g.Success();
}

void CanInfoList(app::Gin& g) { g.Success(jsonx::Encode(can::Can()->GetCanInfo())); }
void CanAllConfig(app::Gin& g) {
  local::ConfigData c = *local::Config();
  c.Parameter.DefaultPassword = MaskedPassword(c.Parameter.DefaultPassword);
  g.Success(jsonx::Encode(c));
}
void CanConfig(app::Gin& g) { g.Success(jsonx::Encode(local::Config()->UsbCan)); }

// 300 ms, then the adapters and their channels anew (adapter mode only).
void ResetCan() {
  clock::Sleep(std::chrono::milliseconds(300));
  if (can::Can()->CanType == can::kUsbCan) can::InitCan();
}

void SaveCanConfig(app::Gin& g) {
  if (!Guard(g)) return;
  const std::string synBaudrate = g.Query("synBaudrate");
  local::UsbCanConfig c;
  if (!app::Bind(g, c)) return;
  if (!local::CheckUsbCanFieldRules(c).ok()) return g.Refused(app::kRuleBroken);
  if (auto st = local::ConfigService().SaveCanConfig(c); !st.ok()) return g.Failed(st.ErrorText());
  if (synBaudrate == "yes") {
    send::InitUsnSend(0).ModifyParameter(1, std::to_string(c.Baudrate));
    clock::Sleep(std::chrono::seconds(1));
    ResetCan();
  }
  g.Success();
}

void CanReset(app::Gin& g) {
  if (!Guard(g)) return;
  ResetCan();
  g.Success();
}

void DefineFramesTransmit(app::Gin& g) {
  if (!Guard(g)) return;
  FramesData f;
  if (!app::Bind(g, f)) return;
  if (send::ParseRawFrames(f.Frames).size() > kMaxRawFrames) return g.Refused(app::kBindFailed);
  SendAndAnswer(g, f.Address, "发送成功", [&](send::UsbCanSend& s) { s.FramesTransmit(f.Frames); });
}

void GateServiceAPI(app::Gin& g) {
  local::GateApiDTO q{g.Query("method"), g.Query("Type"),   g.Query("Serial"), g.Query("ID"),
                      g.Query("Reader"), g.Query("Status"), g.Query("Card"),   g.Query("Index")};
  if (q.Method == "SearchCardAcs") {
    // The turnstile's calls hold shares of their own: hanging lockers never refuse a swipe.
    const http::CallerFamily family("turnstile");
    qellog::Info("[闸机刷卡:" + q.Card + "]");
    return g.Success(jsonx::Encode(work::SwipeCard(q)));
  }
  if (q.Method == "GetStatus") return g.Success();
  g.Unknown();
}

}  // namespace

void RegisterSystemRoutes(Engine& r) {
  r.GET("/logs", ShowLogs);
  r.GET("/version", GetVersion);
  r.Immediate("GET", "/version");
  r.POST("/do-update", DoUpdate);
  r.GET("/can-config/get", CanConfig);
  r.GET("/can-config/get-all", CanAllConfig);
  r.POST("/can-config", SaveCanConfig);
  r.GET("/can/get", CanInfoList);
  r.PUT("/can/reset", CanReset);
  r.POST("/smart/frames/send", DefineFramesTransmit);
  r.GET("/api/GateService/SwipeCard", GateServiceAPI);
}

}  // namespace vdr::routers
