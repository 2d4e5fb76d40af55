// The REST server: the API's route table on all interfaces at Port.
#include <chrono>

#include "pkg/setup/setup.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/net/httpd/httpd.h"
#include "qellib/platform/socket.h"
#include "vodaderav/routers/routers.h"
#include "vodaderav/startup/startup.h"

namespace vdr::startup {

void startRestServer(bool isDebug) {
  const int port = setup::Config.Port;
  qellog::Infof("HTTP服务启动成功 访问地址   http://127.0.0.1:%d/", port);
  const httpd::Mux& mux = routers::InitRouter(isDebug);
  // 20 s on reading a request and on writing its reply, none on the handler's work: a long
  // push completes (its reply may come too late for the client).
  httpd::Options opt;
  opt.read_timeout = std::chrono::seconds(20);
  opt.write_timeout = std::chrono::seconds(20);
  // Never destroyed: it serves until the process ends.
  auto* server = new httpd::Server(mux, opt);
  auto st = platform::CheckListenPort(port);
  if (st.ok()) st = server->Listen("0.0.0.0", port);
  if (st.ok()) st = server->Serve();
  qellog::Fatalf("开启rest服务失败！检查是否重复运行 err:%s", st.ErrorText());
}

}  // namespace vdr::startup
