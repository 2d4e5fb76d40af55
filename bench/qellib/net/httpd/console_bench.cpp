// The web servers under keep-alive load, in this process over loopback sockets.
//
// BM_ConsoleStaticFile/<clients>: the console's server (its file handler over the embedded
// files, the console's options) answering GET /favicon.ico (4286 bytes) to 1, 16 or 256
// clients, each on one kept-alive connection, asking again as soon as a reply is whole.
// Reported: requests per second, the median and 99th percentile of the latency, the
// process's threads under load (less the load driver's own) and its resident memory,
// and the memory grown since before the clients connected.
//
// BM_IdleConnections/<n>: n connections to the console's server that never finish a head
// (half send nothing, half send half a head); reported: the resident memory and the
// threads they add, per connection and in all, and the latency of GET / while they are
// open (median and slowest of 50).
//
// BM_VersionOneConnection: 1,000 GET /version one after the other over one kept-alive
// connection to the REST API's route table under the REST server's options; the wall time
// of the thousand (the REST middleware writes one line per request to standard output:
// run with --benchmark_out=<file> to keep the figures apart).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qellib/net/httpd/fileserver.h"
#include "qellib/net/httpd/httpd.h"
#include "vodaderav/assets/assets.h"
#include "vodaderav/routers/routers.h"
#include "bench/qellib/net/httpd/load_driver.h"

namespace {

using namespace vdr;
using namespace vdr::benchload;

void BM_ConsoleStaticFile(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  httpd::Mux mux;  // as the console's server serves it: on the event loop
  mux.Handle("/", httpd::Route{httpd::FileServer(assets::AssetFS()), [](const httpd::Request&) { return std::size_t{8 * 1024}; }, nullptr, true});
  httpd::Server server(mux);
  if (!server.Listen("127.0.0.1", 0).ok()) {
    state.SkipWithError("listen failed");
    return;
  }
  server.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string request = "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const auto duration = std::chrono::seconds(3);

  for (auto _ : state) {
    const long rss0 = StatusField("VmRSS");
    Drivers drivers(server.Port(), request, clients);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // warm-up, not counted
    drivers.measuring = true;
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(duration / 2);
    const long threads_under_load = StatusField("Threads") - drivers.Count();
    const long rss = StatusField("VmRSS");
    std::this_thread::sleep_for(duration / 2);
    drivers.measuring = false;
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    long errs = 0;
    std::vector<double> all = drivers.Join(errs);
    state.counters["req_per_s"] = static_cast<double>(all.size()) / secs;
    state.counters["p50_us"] = Percentile(all, 0.50);
    state.counters["p99_us"] = Percentile(all, 0.99);
    state.counters["threads"] = static_cast<double>(threads_under_load);
    state.counters["rss_kb"] = static_cast<double>(rss);
    state.counters["rss_grown_kb"] = static_cast<double>(rss - rss0);
    state.counters["errors"] = static_cast<double>(errs);
  }
  server.Stop();
}
BENCHMARK(BM_ConsoleStaticFile)->Arg(1)->Arg(16)->Arg(256)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// A whole GET / on a connection of its own; its time in microseconds, or -1.
double TimedGet(int port, const std::string& target) {
  const auto t0 = Clock::now();
  const std::string in = GetOnce(port, target);
  return in.rfind("HTTP/1.1 200", 0) == 0 ? std::chrono::duration<double, std::micro>(Clock::now() - t0).count() : -1;
}

void BM_IdleConnections(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  httpd::Mux mux;
  mux.Handle("/", httpd::FileServer(assets::AssetFS()), 8 * 1024);
  httpd::Server server(mux);
  if (!server.Listen("127.0.0.1", 0).ok()) {
    state.SkipWithError("listen failed");
    return;
  }
  server.Start();
  for (int k = 0; k < 3; ++k) (void)TimedGet(server.Port(), "/");  // one-time set-up stays out of the figures
  for (auto _ : state) {
    const long rss0 = StatusField("VmRSS");
    const long threads0 = StatusField("Threads");
    std::vector<int> fds;
    for (int k = 0; k < n; ++k) {
      const int fd = Connect(server.Port());
      if (fd < 0) break;
      if (k % 2) (void)::send(fd, "GET / HTTP/1.1\r\nHo", 18, MSG_NOSIGNAL);
      fds.push_back(fd);
    }
    // The server takes them from its accept queue meanwhile (well within its head time-out).
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long rss = StatusField("VmRSS");
    const long threads = StatusField("Threads");
    (void)TimedGet(server.Port(), "/");  // a worker to answer: the pool ends idle ones after a second
    std::vector<double> lat;
    for (int k = 0; k < 50; ++k) lat.push_back(TimedGet(server.Port(), "/"));
    const double slowest = *std::max_element(lat.begin(), lat.end());
    const bool failed = std::find(lat.begin(), lat.end(), -1.0) != lat.end();
    state.counters["open"] = static_cast<double>(fds.size());
    state.counters["rss_grown_kb"] = static_cast<double>(rss - rss0);
    state.counters["rss_b_per_conn"] = static_cast<double>(rss - rss0) * 1024 / static_cast<double>(std::max<std::size_t>(1, fds.size()));
    state.counters["threads_added"] = static_cast<double>(threads - threads0);
    state.counters["get_p50_us"] = Percentile(lat, 0.5);
    state.counters["get_max_us"] = slowest;
    state.counters["get_failed"] = failed ? 1 : 0;
    for (int fd : fds) ::close(fd);
  }
  server.Stop();
}
BENCHMARK(BM_IdleConnections)->Arg(200)->Arg(5000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_VersionOneConnection(benchmark::State& state) {
  httpd::Options opt;  // as the REST server runs
  opt.read_timeout = std::chrono::seconds(20);
  opt.write_timeout = std::chrono::seconds(20);
  httpd::Server server(routers::InitRouter(false), opt);
  if (!server.Listen("127.0.0.1", 0).ok()) {
    state.SkipWithError("listen failed");
    return;
  }
  server.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string request = "GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (auto _ : state) {
    const int fd = Connect(server.Port());
    std::string in;
    char buf[16 * 1024];
    int answered = 0;
    const auto t0 = Clock::now();
    for (int k = 0; k < 1000 && fd >= 0; ++k) {
      if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) break;
      std::size_t whole = 0;
      while ((whole = WholeReply(in)) == 0) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
      }
      if (whole == 0) break;
      if (in.rfind("HTTP/1.1 200", 0) == 0) ++answered;
      in.erase(0, whole);
    }
    state.counters["thousand_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    state.counters["answered"] = answered;
    if (fd >= 0) ::close(fd);
  }
  server.Stop();
}
BENCHMARK(BM_VersionOneConnection)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
