// What a body of nested brackets costs the REST server: a face capture of 3.8 MB of "["
// (its route takes 4 MiB) and a 60 KB one on a JSON route of the API, sent by several
// clients at once. Every such body is refused with 400; reported are the resident memory
// the process gained at the peak and after the answers, and the time per request. The
// parse stops at the 65th level, so neither figure should follow the body's nesting.
//
// The server is the service's own: the API's route table under the REST server's options,
// in this process.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "bench/qellib/net/httpd/load_driver.h"
#include "bench/vodaderav/routers/rest_server.h"

namespace {

using namespace vdr;

long RssKb() { return benchload::StatusField("VmRSS"); }

// POSTs the body on a connection of its own; the answer's status, 0 when none came.
int Post(int port, const std::string& path, const std::string& body) {
  const int fd = benchload::Dial(port);
  if (fd < 0) return 0;
  const std::string req = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                          "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body;
  for (std::size_t sent = 0; sent < req.size();) {
    const ssize_t n = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return got.rfind("HTTP/1.1 ", 0) == 0 && got.size() >= 12 ? std::atoi(got.substr(9, 3).c_str()) : 0;
}

struct Target {
  const char* path;
  std::size_t bytes;
};
const Target kTargets[] = {{"/api/face/face", 3'800'000}, {"/smart/frames/send", 60'000}};

void BM_NestedBodies(benchmark::State& state) {
  const Target& t = kTargets[state.range(0)];
  const int clients = static_cast<int>(state.range(1));
  auto server = benchkit::StartRestServer(state);
  if (!server) return;
  const std::string body(t.bytes, '[');
  (void)Post(server->Port(), t.path, "[]");  // one-time set-up stays out of the figures
  const long base = RssKb();
  long peak = base;
  int refused = 0, requests = 0;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::thread sampler([&] {
      while (!done.load()) {
        peak = std::max(peak, RssKb());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    std::vector<std::thread> senders;
    std::atomic<int> got400{0};
    for (int c = 0; c < clients; ++c)
      senders.emplace_back([&] { got400 += Post(server->Port(), t.path, body) == 400; });
    for (auto& s : senders) s.join();
    done = true;
    sampler.join();
    refused += got400.load();
    requests += clients;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  state.counters["refused_400"] = refused;
  state.counters["requests"] = requests;
  state.counters["peak_rss_kb_gained"] = static_cast<double>(peak - base);
  state.counters["rss_kb_kept_after"] = static_cast<double>(RssKb() - base);
  state.counters["s_per_request"] =
      benchmark::Counter(requests, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  server->Stop();
}
BENCHMARK(BM_NestedBodies)
    ->ArgsProduct({{0, 1}, {1, 16}})
    ->ArgNames({"route", "clients"})
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
