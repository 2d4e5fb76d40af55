// The REST server: the API's route table on all interfaces at Port (IPv6 and IPv4 where the
// machine has IPv6).
#include <chrono>

#include "pkg/setup/setup.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/net/errtrack/errtrack.h"
#include "qellib/net/httpd/httpd.h"
#include "vodaderav/app/app.h"
#include "vodaderav/routers/routers.h"
#include "vodaderav/startup/startup.h"

namespace vdr::startup {

namespace {

// Failure replies that carry an error go to the error tracker of VDR_ERROR_DSN, when the
// environment names one; the reply never waits for the report.
void InstallErrorReporter() {
  errtrack::Client* client = errtrack::FromEnvironment(kVersion);
  if (!client) return;
  app::SetErrorReporter([client](const std::string& error, const std::map<std::string, std::string>& tags) {
    (void)client->Capture({error, tags});
  });
}

}  // namespace

void startRestServer(bool isDebug, const std::function<void()>& listening) {
  InstallErrorReporter();
  const int port = setup::Config.Port;
  qellog::Infof("HTTP服务启动成功 访问地址   http://127.0.0.1:%d/", port);
  const httpd::Mux& mux = routers::InitRouter(isDebug);
  // 20 s on reading a request and on writing its reply, none on the handler's work: a long
  // push completes (its reply may come too late for the client).
  httpd::Options opt;
  opt.read_timeout = std::chrono::seconds(20);
  opt.write_timeout = std::chrono::seconds(20);
  opt.workers = static_cast<int>(setup::Config.Serve.Workers);
  opt.max_connections = static_cast<int>(setup::Config.Serve.Connections);
  opt.reserved_descriptors = true;  // a new REST client is taken whatever the other listeners hold
  // Never destroyed: it serves until the process ends.
  auto* server = new httpd::Server(mux, opt);
  // Every interface of both families (the server listens dual-stack on "::"), as the broker
  // listens; IPv4 alone where the machine has no IPv6.
  auto st = server->Listen("::", port);
  if (!st.ok()) st = server->Listen("0.0.0.0", port);
  if (st.ok() && listening) listening();
  if (st.ok()) st = server->Serve();
  qellog::Fatalf("开启rest服务失败！检查是否重复运行 err:%s", st.ErrorText());
}

}  // namespace vdr::startup
