// The web-console server: the embedded console at "/" and the process's published
// variables at "/debug/vars", on the process-wide route table.
#include <fstream>
#include <sstream>

#include "pkg/ltcp/metrics.h"
#include "pkg/setup/setup.h"
#include "qellib/common/expvar/expvar.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/jsonx/jsonx.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/net/httpd/fileserver.h"
#include "qellib/net/httpd/httpd.h"
#include "vodaderav/assets/assets.h"
#include "vodaderav/startup/startup.h"

namespace vdr::startup {
namespace {

// The console's routes read files and figures; a request body is never needed.
constexpr std::size_t kConsoleBodyLimit = 8 * 1024;

// This process's memory figures, from /proc/self/status and /proc/self/statm.
std::string MemStats() {
  jsonx::OJson m = jsonx::OJson::object();
  std::ifstream status("/proc/self/status");
  std::string line;
  auto kb = [](const std::string& l) {
    std::istringstream is(l.substr(l.find(':') + 1));
    int64_t v = 0;
    is >> v;
    return v * 1024;
  };
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) m["Rss"] = kb(line);
    else if (line.rfind("VmHWM:", 0) == 0) m["PeakRss"] = kb(line);
    else if (line.rfind("VmSize:", 0) == 0) m["Sys"] = kb(line);
    else if (line.rfind("VmData:", 0) == 0) m["HeapSys"] = kb(line);
    else if (line.rfind("Threads:", 0) == 0) m["Threads"] = std::stoll(line.substr(8));
  }
  return jsonx::Dump(m);
}

}  // namespace

void RegisterDebugVars(int argc, char** argv) {
  ltcp::PublishMetrics();
  jsonx::OJson cmd = jsonx::OJson::array();
  for (int k = 0; k < argc; ++k) cmd.push_back(argv[k]);
  std::string cmdline = jsonx::Dump(cmd);
  (void)expvar::Publish("cmdline", std::make_shared<expvar::Func>([cmdline] { return cmdline; }));
  (void)expvar::Publish("memstats", std::make_shared<expvar::Func>(MemStats));
  httpd::DefaultMux().Handle("/debug/vars", [](const httpd::Request&, httpd::Response& res) {
    res.Set("Content-Type", "application/json; charset=utf-8");
    res.body = expvar::Render();
  }, kConsoleBodyLimit);
}

void startBrowserServer() {
  int port = setup::Config.BrowserPort;
  qellog::Infof("管理服务启动成功 配置管理  http://127.0.0.1:%d/", port);
  // The embedded files are in memory: served on the event loop, never waiting for a worker.
  httpd::Route files{httpd::FileServer(assets::AssetFS()), [](const httpd::Request&) { return kConsoleBodyLimit; }, nullptr, true};
  httpd::DefaultMux().Handle("/", std::move(files));
  // Never destroyed: it serves until the process ends.
  httpd::Options opt;
  opt.workers = static_cast<int>(setup::Config.Serve.Workers);
  opt.max_connections = static_cast<int>(setup::Config.Serve.Connections);
  auto* server = new httpd::Server(httpd::DefaultMux(), opt);
  // Every interface of both families, as the REST server listens; IPv4 alone where the
  // machine has no IPv6.
  auto st = server->Listen("::", port);
  if (!st.ok()) st = server->Listen("0.0.0.0", port);
  if (st.ok()) st = server->Serve();
  qellog::Fatalf("开启管理服务失败！检查是否重复运行 err:%s", st.error());
}

}  // namespace vdr::startup
