// main: the start-up steps in their order, the holding step and the releases.
#include "vodaderav/startup/startup.h"

#include <thread>

#include "pkg/db/db.h"
#include "pkg/notify/notify.h"
#include "pkg/setup/setup.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/tools/pool/pool.h"
#include "qellib/tools/yaxslot/yaxslot.h"
#include "vodaderav/data/load_frame.h"
#include "vodaderav/data/local/first_init.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/work/business/venue_data.h"

namespace vdr::startup {

void RegisterDebugVars(int argc, char** argv);

namespace {
bool g_debug = false;

struct MainFault {
  std::string text;
};
}  // namespace

bool IsDebug() { return g_debug; }

int Main(int argc, char** argv) {
  int exit_status = 0;
  if (!ParseOptions(argc, argv, g_debug, exit_status)) return exit_status;
  const bool debug = g_debug;
  qellog::InitLogger(debug);
  qellog::ClearLogsBeforeDay();
  if (!debug) SingleInstance(TempDir());
  RegisterDebugVars(argc, argv);

  Releases releases;
  std::string fault;
  try {
    if (auto st = db::Setup(debug); !st.ok()) qellog::Fatal("连接不上 localdata db: " + st.ErrorText());
    releases.Add("db", [] { db::Close(); });
    (void)db::MigrateQelService();

    setup::LoadConfig();
    setup::SetShopIdentity(setup::Config, kVersion);
    if (!debug) syncOfflineConf();
    qellog::Info(std::string("K7管理服务 【") + (debug ? "测试模式" : "正常模式") + "】 Version:" + kVersion);

    pool::InitGeneralPool();
    releases.Add("pool", [] { pool::CoroutineRelease(); });
    yaxslot::InitDelayTaskQuery();
    releases.Add("wheel", [] { yaxslot::Release(); });

    qellog::Info(Banner("初始化本地参数"));
    local::FirstInitData(true);

    qellog::Info(Banner("下载基础信息"));
    data::InitParameters(true);
    data::InitBaseData(true);
    business::UseVenueData();

    if (debug) {
      startBrowserServer();
    } else {
      std::thread(startBrowserServer).detach();
      qellog::Info(Banner("初始化windows右键管理服务"));
      notify::InitWindowsNotifyIcon("./icon.ico");
    }
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "unknown fault";
  }
  releases.RunAll();
  if (!fault.empty()) {
    PrintErr(fault);
    return 1;  // a fault is not a success
  }
  return 0;
}

}  // namespace vdr::startup
