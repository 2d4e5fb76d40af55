// The REST server of the route benches: the API's route table under the REST server's
// options, in the bench's own process, on a free loopback port.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "qellib/net/httpd/httpd.h"
#include "vodaderav/routers/routers.h"

namespace vdr::benchkit {

// Serving on its own thread; nullptr (and the bench marked failed) when it cannot listen.
inline std::unique_ptr<httpd::Server> StartRestServer(benchmark::State& state) {
  httpd::Options opt;  // as the REST server runs
  opt.read_timeout = std::chrono::seconds(20);
  opt.write_timeout = std::chrono::seconds(20);
  auto server = std::make_unique<httpd::Server>(routers::InitRouter(false), opt);
  if (!server->Listen("127.0.0.1", 0).ok()) {
    state.SkipWithError("listen failed");
    return nullptr;
  }
  server->Start();
  return server;
}

}  // namespace vdr::benchkit
