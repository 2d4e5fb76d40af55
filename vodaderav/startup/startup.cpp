// main: the start-up steps in their order, the holding step and the releases.
#include "vodaderav/startup/startup.h"

#include <filesystem>
#include <thread>

#include "pkg/db/db.h"
#include "pkg/notify/notify.h"
#include "pkg/setup/setup.h"
#include "qellib/platform/process.h"
#include "qellib/net/fdbudget/fdbudget.h"
#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/settings/settings.h"
#include "qellib/common/update/update.h"
#include "qellib/net/emqtt/emqtt.h"
#include "qellib/net/qeltcp/qeltcp.h"
#include "vodaderav/work/caller/caller.h"
#include "vodaderav/work/cloud/cloud_topics.h"
#include "vodaderav/can/can.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/tools/pool/pool.h"
#include "qellib/tools/yaxslot/yaxslot.h"
#include "vodaderav/data/load_frame.h"
#include "vodaderav/data/local/first_init.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/startup/settings_report.h"
#include "vodaderav/voice/voice.h"
#include "vodaderav/business/venue_data.h"
#include "vodaderav/work/device/smart_delay_task.h"
#include "vodaderav/work/device/smart_hasten_worker.h"
#include "vodaderav/work/device/smart_presence.h"
#include "vodaderav/work/helpers/tea_orders.h"
#include "vodaderav/work/dispatch/smart_sink.h"

namespace vdr::startup {

void RegisterDebugVars(int argc, char** argv);

namespace {
bool g_debug = false;

// Tea orders keyed in on a terminal are announced through the assistant programs.
void BindAnnouncements() {
  work::SetPlayVoice([](int type, const work::VoiceParam& p) {
    voice::PlayVoice(type, voice::VoiceParam{.ClockType = p.ClockType,
                                             .WorkerID = p.WorkerID,
                                             .RoomID = p.RoomID,
                                             .ToRoomID = p.ToRoomID,
                                             .GoodsID = p.GoodsID,
                                             .Amount = p.Amount});
  });
}

// Opens the channels or the gateway listeners; an adapter library that is missing or finds
// nothing leaves the service running for the cloud, the REST API and the console.
void StartCan(bool debug, Releases& releases) {
  // Terminal events reach the event dispatch from the first decoded message on.
  work::InstallWorkSink();
  qellog::Info(Banner("初始化CAN通讯"));
  if (auto st = can::InitVci(debug); !st.ok()) {
    qellog::Info("加载CAN驱动错误:" + st.ErrorText());
    return;
  }
  releases.Add("can", [] { can::Close(); });
  qellog::Info(Banner("初始化CAN连接"));
  can::InitCan();
  work::StartHastenResender();
  qellog::Info(Banner("初始化设备"));
  if (can::Can()->CanType == can::kNetCan) clock::Sleep(std::chrono::seconds(2));
  work::WorkerFirstInit(0);
}
}  // namespace

bool IsDebug() { return g_debug; }

void startQelTcp() {
  qellog::Info(Banner("初始化通讯-小岚辅助"));
  if (setup::Config.TCP.Type.empty()) setup::Config.TCP.Type = config::kDefaultTCPType;
  qeltcp::NewClient(setup::Config.TCP, [](const std::string& text) { qellog::Info(text); });
}

int Main(int argc, char** argv) {
  // Two arenas: under load the REST workers come and go, and each new thread would otherwise
  // take an arena of its own and keep its freed pages resident.
  platform::LimitMallocArenas(2);
  int exit_status = 0;
  if (!ParseOptions(argc, argv, g_debug, exit_status)) return exit_status;
  const bool debug = g_debug;
  // Normal mode: the tray's signals wait for its message loop, whatever thread they hit.
  if (!debug) notify::HoldTraySignals();
  // Test mode: the broker's interrupt task takes SIGINT and SIGTERM, whatever thread they hit.
  if (debug) emqtt::HoldInterruptSignals();
  qellog::InitLogger(debug);
  qellog::ClearLogsBeforeDay();
  if (!debug) {
    SingleInstance(TempDir());
    // What an update left: the reason its hand-over failed, a half-downloaded release.
    update::CleanUpAtStart(update::ExecutablePath());
  }
  RegisterDebugVars(argc, argv);

  Releases releases;
  // A fault of the main thread from here on: the fault record, then the releases.
  RecordMainThreadFaults(releases);
  // A damaged store is set aside and a new one made; the cloud gives its records back below.
  if (auto st = db::SetupOrSetAside(debug); !st.ok()) {
    std::error_code ec;
    const std::string file = (std::filesystem::current_path(ec) / db::kDatabaseFile).string();
    qellog::Fatal("连接不上 localdata db: " + st.ErrorText() + "（" + file + "：服务在工作目录中保存本地数据，须可读写）");
  }
  releases.Add("db", [] { db::Close(); });
  if (db::Db()->ReadOnly()) {
    std::error_code ec;
    const std::string file = (std::filesystem::current_path(ec) / db::kDatabaseFile).string();
    const std::string line = "本地数据库 " + file + " 只能读取（文件或其所在文件夹不可写），保存本地数据将失败";
    qellog::StdLog(line);
    qellog::Error(line);
  }
  (void)db::MigrateQelService();

  setup::LoadConfig();
  setup::SetShopIdentity(setup::Config, kVersion);
  qellog::SetFolderLimit(static_cast<std::uint64_t>(setup::Config.Log.MaxMegabytes) * 1024 * 1024);
  qellog::SetBufferLimit(static_cast<std::size_t>(setup::Config.Log.BufferKiB) * 1024);
  // Before the first listener: every one of them draws from this budget.
  fdbudget::Configure({.files = setup::Config.Serve.Files, .reserve = setup::Config.Serve.ReserveFiles});
  Status offline;
  if (!debug) offline = syncOfflineConf();
  ReportSettings(LoadReleaseKey(), !debug);
  update::SetLimits({.stall = std::chrono::seconds(setup::Config.Update.StallSeconds),
                     .takeover = std::chrono::seconds(setup::Config.Update.TakeoverSeconds),
                     .max_bytes = static_cast<std::uint64_t>(setup::Config.Update.MaxMegabytes) * 1024 * 1024,
                     .probation = std::chrono::seconds(setup::Config.Update.ProbationSeconds)});
  qellog::Info(std::string("K7管理服务 【") + (debug ? "测试模式" : "正常模式") + "】 Version:" + kVersion);

  pool::InitGeneralPool();
  releases.Add("pool", [] { pool::CoroutineRelease(); });
  yaxslot::InitDelayTaskQuery();
  releases.Add("wheel", [] { yaxslot::Release(); });

  qellog::Info(Banner("初始化-本地EMQTT服务器"));
  std::thread([debug] { emqtt::StartServer(setup::Config.MQTT.Server, debug); }).detach();
  // Normal mode: the tray's loop ends the process; closing the broker is one of its releases.
  if (!debug) releases.Add("broker", [] { emqtt::Server().Close(); });

  qellog::Info(Banner("初始化本地参数"));
  local::FirstInitData(true);

  qellog::Info(Banner("下载基础信息"));
  // Without the address every download would go to this machine's own port 80.
  if (setup::Config.Server.empty()) qellog::Fatal(ServerUnsetText(offline, !debug));
  data::InitParameters(true);
  data::InitBaseData(true);
  business::UseVenueData();

  BindAnnouncements();
  StartCan(debug, releases);
  if (!setup::Config.NewTCP) startQelTcp();
  qellog::Info(Banner("连接服务端-EMQTT"));
  if (work::OpenEmqttClient()) {
    qellog::Info(Banner("服务端-EMQTT【连接成功】"));
    releases.Add("emqtt", [] { work::Unsubscribe(); });
  }
  if (!setup::Config.NewTCP && setup::Config.Caller.Enable) {
    qellog::Info(Banner("启动来电显示盒"));
    std::thread(caller::InitCaller, setup::Config.Caller.LineCount).detach();
  }
  qellog::Info(Banner("启动管理服务"));
  // Normal mode: this instance has ended the one it replaces; once it serves, a release on
  // trial starts its probation.
  std::function<void()> serving;
  if (!debug) serving = [] { update::ServingOnTrial(update::ExecutablePath()); };
  std::thread(startRestServer, debug, std::move(serving)).detach();

  if (debug) {
    startBrowserServer();
  } else {
    std::thread(startBrowserServer).detach();
    qellog::Info(Banner("初始化windows右键管理服务"));
    notify::SetResyncSteps({[] { data::InitParameters(false); }, [] { data::InitBaseData(false); },
                            [] { work::TimedExecGatherSmartData(std::chrono::seconds(5)); }});
    notify::InitWindowsNotifyIcon("./icon.ico");
    // The loop ends when the service is asked to stop (SIGINT, SIGTERM): a release on trial
    // notes it before the releases run, so that its watcher does not take it for a failure.
    update::StoppedOnTrial(update::ExecutablePath());
  }
  releases.RunAll();
  return 0;
}

}  // namespace vdr::startup
