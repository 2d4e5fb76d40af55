// What idle keep-alive connections cost the REST server: each client asks GET /version
// once and then keeps its connection open without a word. Reported per idle connection:
// resident memory, threads, and CPU time per second of idleness, for several counts.
//
// The server is the service's own: the API's route table under the REST server's options,
// in this process (its memory and CPU include the clients' small part).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/vodaderav/routers/rest_server.h"

namespace {

using namespace vdr;

long StatusField(const std::string& name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  return 0;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A connection that has had its one answer and stays open; -1 when that failed.
int IdleClient(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  const std::string req = "GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[1024];
  while (got.find("\"msg\":\"ok\"}") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got.rfind("HTTP/1.1 200", 0) == 0 ? fd : (::close(fd), -1);
}

void BM_IdleKeepAliveConnections(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto server = benchkit::StartRestServer(state);
  if (!server) return;
  if (int fd = IdleClient(server->Port()); fd >= 0) ::close(fd);  // one-time set-up stays out of the figures
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  double kb = 0, threads = 0, cpu_us = 0;
  int open = 0;
  for (auto _ : state) {
    const long rss0 = StatusField("VmRSS");
    const long threads0 = StatusField("Threads");
    std::vector<int> fds;
    for (int k = 0; k < n; ++k)
      if (int fd = IdleClient(server->Port()); fd >= 0) fds.push_back(fd);
    open = static_cast<int>(fds.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kb = static_cast<double>(StatusField("VmRSS") - rss0) / open;
    threads = static_cast<double>(StatusField("Threads") - threads0) / open;
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double idle_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu_us = (CpuSeconds() - cpu0) * 1e6 / idle_s / open;
    for (int fd : fds) ::close(fd);
  }
  server->Stop();
  state.counters["open"] = open;
  state.counters["rss_kb_per_conn"] = kb;
  state.counters["threads_per_conn"] = threads;
  state.counters["cpu_us_per_s_per_conn"] = cpu_us;
}
BENCHMARK(BM_IdleKeepAliveConnections)->Arg(10)->Arg(100)->Arg(250)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
