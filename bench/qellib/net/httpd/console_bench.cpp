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

namespace {

using namespace vdr;
using Clock = std::chrono::steady_clock;

long StatusField(const std::string& name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  return 0;
}

int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// The length of a whole reply at the start of `in` (head and Content-Length body), or 0
// while it is incomplete.
std::size_t WholeReply(const std::string& in) {
  auto end = in.find("\r\n\r\n");
  if (end == std::string::npos) return 0;
  std::string head = in.substr(0, end);
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  std::size_t length = 0;
  if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos) length = std::stoul(head.substr(at + 17));
  return in.size() >= end + 4 + length ? end + 4 + length : 0;
}

// One kept-alive client connection of the load driver.
struct Client {
  int fd = -1;
  std::string in;
  std::size_t sent = 0;
  Clock::time_point asked;
};

// Drives `clients` kept-alive connections from this thread until `stop`: each asks again
// as soon as its reply is whole. While `measuring`, latencies in microseconds go to
// `latencies`.
void Drive(int port, const std::string& request, int clients, const std::atomic<bool>& measuring,
           const std::atomic<bool>& stop, std::vector<double>& latencies, long& errors) {
  std::vector<Client> conns(static_cast<std::size_t>(clients));
  auto open = [&](Client& c) {
    if (c.fd >= 0) ::close(c.fd);
    c = Client{};
    c.fd = Connect(port);
    c.asked = Clock::now();
  };
  for (auto& c : conns) open(c);
  std::vector<pollfd> polls(conns.size());
  char buf[64 * 1024];
  while (!stop.load(std::memory_order_relaxed)) {
    for (std::size_t k = 0; k < conns.size(); ++k) {
      if (conns[k].fd < 0) open(conns[k]);
      polls[k] = pollfd{conns[k].fd, static_cast<short>(conns[k].sent < request.size() ? POLLOUT : POLLIN), 0};
    }
    if (::poll(polls.data(), polls.size(), 100) <= 0) continue;
    for (std::size_t k = 0; k < conns.size(); ++k) {
      Client& c = conns[k];
      if (polls[k].revents == 0) continue;
      if (c.sent < request.size()) {
        ssize_t n = ::send(c.fd, request.data() + c.sent, request.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) c.sent += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EAGAIN) ++errors, open(c);
        continue;
      }
      ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) {
        if (n == 0 || errno != EAGAIN) ++errors, open(c);
        continue;
      }
      c.in.append(buf, static_cast<std::size_t>(n));
      if (std::size_t whole = WholeReply(c.in); whole > 0) {
        if (c.in.rfind("HTTP/1.1 200", 0) != 0) {
          ++errors;
          open(c);
          continue;
        }
        if (measuring.load(std::memory_order_relaxed))
          latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - c.asked).count());
        c.in.erase(0, whole);
        c.sent = 0;
        c.asked = Clock::now();
      }
    }
  }
  for (auto& c : conns)
    if (c.fd >= 0) ::close(c.fd);
}

double Percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  auto at = v.begin() + static_cast<std::ptrdiff_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), at, v.end());
  return *at;
}

void BM_ConsoleStaticFile(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  httpd::Mux mux;  // as the console's server serves it
  mux.Handle("/", httpd::FileServer(assets::AssetFS()), 8 * 1024);
  httpd::Server server(mux);
  if (!server.Listen("127.0.0.1", 0).ok()) {
    state.SkipWithError("listen failed");
    return;
  }
  server.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string request = "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const int drivers = std::min(clients, 4);
  const auto duration = std::chrono::seconds(3);

  for (auto _ : state) {
    const long rss0 = StatusField("VmRSS");
    std::atomic<bool> measuring{false}, stop{false};
    std::vector<std::vector<double>> lat(static_cast<std::size_t>(drivers));
    std::vector<long> errors(static_cast<std::size_t>(drivers), 0);
    std::vector<std::thread> threads;
    for (int d = 0; d < drivers; ++d) {
      const int mine = clients / drivers + (d < clients % drivers ? 1 : 0);
      threads.emplace_back([&, d, mine] { Drive(server.Port(), request, mine, measuring, stop, lat[d], errors[d]); });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // warm-up, not counted
    measuring = true;
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(duration / 2);
    const long threads_under_load = StatusField("Threads") - drivers;
    const long rss = StatusField("VmRSS");
    std::this_thread::sleep_for(duration / 2);
    measuring = false;
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    stop = true;
    for (auto& t : threads) t.join();
    std::vector<double> all;
    long errs = 0;
    for (int d = 0; d < drivers; ++d) {
      all.insert(all.end(), lat[d].begin(), lat[d].end());
      errs += errors[d];
    }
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
  const int fd = Connect(port);
  if (fd < 0) return -1;
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string in;
  char buf[16 * 1024];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) in.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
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
