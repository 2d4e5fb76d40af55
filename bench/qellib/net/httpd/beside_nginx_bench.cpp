// The REST and console servers beside Debian's nginx serving the same bytes.
//
// The bench starts nginx itself (/usr/sbin/nginx, one worker, no access log) on a free
// loopback port, with a folder holding GET /version's body (as the REST API answers it)
// and a console file (favicon.ico, 4286 bytes); without nginx it is skipped.
//
// BM_Beside/<target>/<clients>: GET /version (target 0; the REST API's route table under
// the REST server's options) or the console file (target 1; the console's server) from 1,
// 16 or 256 kept-alive clients, first from ours, then from nginx. Reported: requests per
// second and p99 of each and the ratios (ours over nginx's; the goals are a rate ratio of
// at least 0.9 and a p99 ratio of at most 1.5).
//
// BM_IdleMemory: 2,000 connections that never send a head, to each server; reported: the
// resident memory each adds per connection (ours: this process; nginx: its worker; the goal:
// ours at most twice nginx's).
//
// BM_AdmissionAtCap: each server at its connection cap (REST: Options::max_connections;
// nginx: worker_connections) with idle kept-alive clients, each re-opened and asking again as
// soon as the server closes it; meanwhile new clients, one at a time, each ask GET /version
// on a connection of their own. Reported: the new clients' p50 and p99 (connect to whole
// reply) beside nginx's, and their ratio (the goal: at most 2).
//
// BM_LocalRouteWithBlockedHandlers/<n>: n requests held in handlers that wait on a peer that
// never answers while GET /version is asked on one kept-alive connection; its p50 and p99.
//
// The REST middleware writes one line per request to standard output (through its buffer):
// run with --benchmark_out=<file> and standard output to /dev/null to keep the figures apart.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "bench/qellib/net/httpd/load_driver.h"
#include "qellib/net/httpd/fileserver.h"
#include "qellib/net/httpd/httpd.h"
#include "vodaderav/assets/assets.h"
#include "qellib/platform/socket.h"
#include "vodaderav/routers/routers.h"
#include "tests/support/testsupport.h"

namespace {

using namespace vdr;
using namespace vdr::benchload;
namespace fs = std::filesystem;

constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr const char* kConsoleFile = "/favicon.ico";

// A port named before anything listens on it (mosquitto's, nginx's, the broker's): one no
// test or bench process on this machine is handed meanwhile.
using testkit::FreePort;

// A whole reply's body to one request on a connection of its own, or "".
std::string Fetch(int port, const std::string& target) {
  const std::string in = GetOnce(port, target);
  auto end = in.find("\r\n\r\n");
  return end == std::string::npos ? "" : in.substr(end + 4);
}

// Our two servers as the service runs them.
struct Ours {
  Ours() : rest(routers::InitRouter(false), RestOptions()), console(ConsoleMux()) {
    (void)rest.Listen("127.0.0.1", 0);
    (void)console.Listen("127.0.0.1", 0);
    rest.Start();
    console.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~Ours() {
    rest.Stop();
    console.Stop();
  }
  static httpd::Options RestOptions() {
    httpd::Options opt;
    opt.read_timeout = std::chrono::seconds(20);
    opt.write_timeout = std::chrono::seconds(20);
    return opt;
  }
  static const httpd::Mux& ConsoleMux() {
    static httpd::Mux* mux = [] {
      auto* m = new httpd::Mux;
      m->Handle("/", httpd::Route{httpd::FileServer(assets::AssetFS()), [](const httpd::Request&) { return std::size_t{8 * 1024}; }, nullptr, true});
      return m;
    }();
    return *mux;
  }
  httpd::Server rest;
  httpd::Server console;
};

// nginx with one worker serving a folder with the same bytes as ours.
class Nginx {
 public:
  Nginx(const std::string& version_body, const std::string& console_file, int connections = 16384) {
    dir_ = fs::temp_directory_path() / ("beside-nginx-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "www");
    std::ofstream(dir_ / "www" / "version", std::ios::binary) << version_body;
    std::ofstream(dir_ / "www" / std::string(kConsoleFile).substr(1), std::ios::binary) << console_file;
    port_ = FreePort();
    std::ofstream(dir_ / "nginx.conf")
        << "worker_processes 1;\ndaemon off;\npid " << (dir_ / "nginx.pid").string() << ";\nerror_log "
        << (dir_ / "error.log").string() << ";\nevents { worker_connections " << connections << "; }\n"
        << "http {\n access_log off;\n keepalive_requests 100000000;\n keepalive_timeout 60s;\n"
        << " client_body_temp_path " << (dir_ / "tmp").string() << ";\n"
        << " server {\n  listen 127.0.0.1:" << port_ << ";\n  root " << (dir_ / "www").string() << ";\n"
        << "  location = /version { default_type application/json; }\n }\n}\n";
    pid_ = ::fork();
    if (pid_ == 0) {
      std::string conf = (dir_ / "nginx.conf").string();
      ::execl(kNginx, kNginx, "-q", "-p", dir_.c_str(), "-c", conf.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int k = 0; k < 100 && Fetch(port_, "/version").empty(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~Nginx() {
    if (pid_ > 0) {
      ::kill(pid_, SIGQUIT);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  int Port() const { return port_; }
  // The worker's resident memory in kB.
  long WorkerRss() const {
    std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
    long worker = 0;
    children >> worker;
    std::ifstream in("/proc/" + std::to_string(worker) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
  }

 private:
  fs::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

struct Figures {
  double rate = 0;
  double p50 = 0;
  double p99 = 0;
  long errors = 0;
};

// `clients` kept-alive clients asking `target` for 3 s (after half a second's warm-up).
Figures Load(int port, const std::string& target, int clients) {
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  Drivers drivers(port, request, clients);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  drivers.measuring = true;
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  drivers.measuring = false;
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  Figures f;
  std::vector<double> all = drivers.Join(f.errors);
  f.rate = static_cast<double>(all.size()) / secs;
  f.p50 = Percentile(all, 0.50);
  f.p99 = Percentile(all, 0.99);
  return f;
}

void BM_Beside(benchmark::State& state) {
  if (!fs::exists(kNginx)) {
    state.SkipWithError("nginx is not installed (apt-get install nginx)");
    return;
  }
  const bool console = state.range(0) == 1;
  const int clients = static_cast<int>(state.range(1));
  Ours ours;
  const std::string version = Fetch(ours.rest.Port(), "/version");
  const std::string file = Fetch(ours.console.Port(), kConsoleFile);
  Nginx nginx(version, file);
  if (Fetch(nginx.Port(), console ? kConsoleFile : "/version") != (console ? file : version)) {
    state.SkipWithError("nginx does not serve the same bytes");
    return;
  }
  const std::string target = console ? kConsoleFile : "/version";
  for (auto _ : state) {
    Figures mine = Load(console ? ours.console.Port() : ours.rest.Port(), target, clients);
    Figures theirs = Load(nginx.Port(), target, clients);
    state.counters["ours_req_per_s"] = mine.rate;
    state.counters["ours_p99_us"] = mine.p99;
    state.counters["nginx_req_per_s"] = theirs.rate;
    state.counters["nginx_p99_us"] = theirs.p99;
    state.counters["rate_ratio"] = theirs.rate > 0 ? mine.rate / theirs.rate : 0;
    state.counters["p99_ratio"] = theirs.p99 > 0 ? mine.p99 / theirs.p99 : 0;
    state.counters["errors"] = static_cast<double>(mine.errors + theirs.errors);
  }
}
BENCHMARK(BM_Beside)
    ->ArgsProduct({{0, 1}, {1, 16, 256}})
    ->ArgNames({"console", "clients"})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Resident memory (kB) `n` silent connections add, measured by `rss`.
template <class Rss>
double PerIdleConnection(int port, int n, Rss rss) {
  const long before = rss();
  std::vector<int> fds;
  for (int k = 0; k < n; ++k)
    if (int fd = Connect(port); fd >= 0) fds.push_back(fd);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long after = rss();
  for (int fd : fds) ::close(fd);
  return static_cast<double>(after - before) * 1024 / static_cast<double>(std::max<std::size_t>(1, fds.size()));
}

void BM_IdleMemory(benchmark::State& state) {
  if (!fs::exists(kNginx)) {
    state.SkipWithError("nginx is not installed (apt-get install nginx)");
    return;
  }
  constexpr int kIdle = 2000;
  Ours ours;
  Nginx nginx(Fetch(ours.rest.Port(), "/version"), Fetch(ours.console.Port(), kConsoleFile));
  for (auto _ : state) {
    // This process holds the clients' sockets too; they cost it no user memory.
    state.counters["ours_b_per_conn"] = PerIdleConnection(ours.console.Port(), kIdle, [] { return StatusField("VmRSS"); });
    state.counters["nginx_b_per_conn"] = PerIdleConnection(nginx.Port(), kIdle, [&] { return nginx.WorkerRss(); });
  }
}
BENCHMARK(BM_IdleMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Holds `n` kept-alive connections to `port`, each having asked `request` once, and re-opens
// (and asks again on) each one the server closes, until destroyed.
class Churn {
 public:
  Churn(int port, int n, std::string request) : port_(port), request_(std::move(request)) {
    for (int k = 0; k < n; ++k) fds_.push_back(Open());
    thread_ = std::thread([this] { Run(); });
  }
  ~Churn() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  long Reopened() const { return reopened_.load(); }

 private:
  int Open() {
    int fd = Connect(port_);
    if (fd >= 0) (void)::send(fd, request_.data(), request_.size(), MSG_NOSIGNAL);
    return fd;
  }
  void Run() {
    std::vector<pollfd> polls(fds_.size());
    char buf[16 * 1024];
    while (!stop_.load()) {
      for (std::size_t k = 0; k < fds_.size(); ++k) polls[k] = {fds_[k], POLLIN, 0};
      if (::poll(polls.data(), polls.size(), 50) <= 0) continue;
      for (std::size_t k = 0; k < fds_.size(); ++k) {
        if (polls[k].revents == 0 && fds_[k] >= 0) continue;
        if (fds_[k] >= 0 && ::recv(fds_[k], buf, sizeof buf, MSG_DONTWAIT) > 0) continue;  // a reply: read and dropped
        if (fds_[k] >= 0) ::close(fds_[k]);
        fds_[k] = Open();
        ++reopened_;
      }
    }
  }
  const int port_;
  const std::string request_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::atomic<long> reopened_{0};
  std::thread thread_;
};

// `n` new clients one after the other, each GET `target` on a connection of its own: the
// microseconds from connect to whole reply.
std::vector<double> NewClients(int port, const std::string& target, int n) {
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::vector<double> out;
  char buf[16 * 1024];
  for (int k = 0; k < n; ++k) {
    const auto t0 = Clock::now();
    int fd = Connect(port);
    if (fd < 0) continue;
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string in;
    for (ssize_t got; WholeReply(in) == 0 && (got = ::recv(fd, buf, sizeof buf, 0)) > 0;) in.append(buf, static_cast<std::size_t>(got));
    ::close(fd);
    if (in.rfind("HTTP/1.1 200", 0) == 0) out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  return out;
}

void BM_AdmissionAtCap(benchmark::State& state) {
  if (!fs::exists(kNginx)) {
    state.SkipWithError("nginx is not installed (apt-get install nginx)");
    return;
  }
  constexpr int kCap = 4000;
  constexpr int kProbes = 1000;
  platform::RaiseOpenFileLimit();
  httpd::Options opt = Ours::RestOptions();
  opt.max_connections = kCap;
  httpd::Server rest(routers::InitRouter(false), opt);
  (void)rest.Listen("127.0.0.1", 0);
  rest.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string version = Fetch(rest.Port(), "/version");
  Nginx nginx(version, "", kCap);
  const std::string keep = "GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (auto _ : state) {
    auto measure = [&](int port, double& p50, double& p99, long& reopened) {
      Churn churn(port, kCap + 100, keep);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      std::vector<double> all = NewClients(port, "/version", kProbes);
      p50 = Percentile(all, 0.50);
      p99 = Percentile(all, 0.99);
      reopened = churn.Reopened();
      return all.size();
    };
    double ours50 = 0, ours99 = 0, theirs50 = 0, theirs99 = 0;
    long ours_re = 0, theirs_re = 0;
    state.counters["ours_served"] = static_cast<double>(measure(rest.Port(), ours50, ours99, ours_re));
    state.counters["nginx_served"] = static_cast<double>(measure(nginx.Port(), theirs50, theirs99, theirs_re));
    state.counters["ours_p50_us"] = ours50;
    state.counters["ours_p99_us"] = ours99;
    state.counters["nginx_p50_us"] = theirs50;
    state.counters["nginx_p99_us"] = theirs99;
    state.counters["p99_ratio"] = theirs99 > 0 ? ours99 / theirs99 : 0;
    state.counters["ours_reopened"] = static_cast<double>(ours_re);
    state.counters["nginx_reopened"] = static_cast<double>(theirs_re);
  }
  rest.Stop();
}
BENCHMARK(BM_AdmissionAtCap)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LocalRouteWithBlockedHandlers(benchmark::State& state) {
  const int blocked = static_cast<int>(state.range(0));
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  httpd::Mux mux;
  mux.Handle("/hang", [&](const httpd::Request&, httpd::Response& res) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return open; });  // a peer that never answers, until the end
    res.body = "late";
  });
  mux.Handle("/version", [](const httpd::Request&, httpd::Response& res) { res.body = "v"; });
  httpd::Server server(mux, Ours::RestOptions());
  (void)server.Listen("127.0.0.1", 0);
  server.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::vector<int> hung;
  const std::string hang = "GET /hang HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  for (int k = 0; k < blocked; ++k)
    if (int fd = Connect(server.Port()); fd >= 0) {
      (void)::send(fd, hang.data(), hang.size(), MSG_NOSIGNAL);
      hung.push_back(fd);
    }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (auto _ : state) {
    Figures f = Load(server.Port(), "/version", 1);
    state.counters["p50_us"] = f.p50;
    state.counters["p99_us"] = f.p99;
    state.counters["errors"] = static_cast<double>(f.errors);
    state.counters["workers"] = server.Workers();
  }
  {
    std::lock_guard lk(mu);
    open = true;
  }
  cv.notify_all();
  for (int fd : hung) ::close(fd);
  server.Stop();
}
BENCHMARK(BM_LocalRouteWithBlockedHandlers)->Arg(0)->Arg(32)->Arg(300)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
