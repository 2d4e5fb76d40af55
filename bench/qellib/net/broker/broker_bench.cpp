// The local broker against Debian's mosquitto in the same run, each under the same load:
//
//   BM_IdleClients/<clients>          resident memory per idle client and the broker's threads
//   BM_IdleAfterTraffic/<clients>     the same once each client has sent 300 KB to itself and
//                                     read them back, then gone quiet for 3 s
//   BM_Throughput/<pubs>/<subs>/<qos> messages delivered per second, and the share of the
//                                     messages published that reached every subscriber
//   BM_Latency/<msgs per s>           publish-to-delivery time, p50 and p99, at a steady rate
//   BM_LatencyBesideStuck/<msgs per s>/<stuck>/<bytes>
//                                     the same for messages of that size while subscribers of
//                                     the topic read nothing: p50, p99 and the slowest
//   BM_IdleWebsockets/<clients>       what an idle client on the websocket bridge costs (ours
//                                     only): memory, threads and descriptors
//
// The arguments are the client counts and the rate (pick with --benchmark_filter). Our
// broker runs in this process for throughput and latency, and in a child process of its own
// for the idle clients, so that its memory and threads are read as mosquitto's are, from
// /proc. mosquitto is started by the bench on a free loopback port with a generated
// configuration (no limit on queued messages, no persistence), and for the QoS 1 shares
// once more at its default limits (mosq_default_delivered); without it its figures are left
// out. A broker that spends a thread or more per client stops the idle benchmark at a
// budget of threads (the "connected" counter tells how far it got), so that it cannot take
// the machine's last process ids.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "qellib/platform/process.h"
#include "qellib/platform/socket.h"
#include "qellib/net/broker/server.h"
#include "qellib/net/emqtt/emqtt.h"
#include "qellib/net/httpd/httpd.h"
#include "tests/support/testsupport.h"

extern char** environ;

namespace {

using namespace vdr;
using Bytes = std::vector<uint8_t>;
using SteadyClock = std::chrono::steady_clock;

// The broker process may hold at most this many threads in the idle benchmark.
constexpr long kThreadBudget = 4096;
// A throughput run ends when every delivery has come, or nothing has come for this long.
constexpr auto kStall = std::chrono::seconds(2);

// A port named before anything listens on it (mosquitto's, nginx's, the broker's): one no
// test or bench process on this machine is handed meanwhile.
using testkit::FreePort;

// A CONNECT with a keep-alive of 300 s, so that idle clients stay.
Bytes Connect(const std::string& id) {
  Bytes b = {0x10, static_cast<uint8_t>(12 + id.size()), 0, 4, 'M', 'Q', 'T', 'T', 4, 2, 0x01, 0x2C, 0, static_cast<uint8_t>(id.size())};
  b.insert(b.end(), id.begin(), id.end());
  return b;
}

Bytes Publish(uint8_t qos, uint16_t id, const std::string& payload) {
  Bytes b = {static_cast<uint8_t>(0x30 | qos << 1), 0, 0, 5, 'b', 'e', 'n', 'c', 'h'};
  if (qos) {
    b.push_back(static_cast<uint8_t>(id >> 8));
    b.push_back(static_cast<uint8_t>(id));
  }
  b.insert(b.end(), payload.begin(), payload.end());
  // The remaining length, in as many bytes as it takes.
  size_t rest = b.size() - 2;
  Bytes length;
  do {
    length.push_back(static_cast<uint8_t>((rest & 0x7F) | (rest > 0x7F ? 0x80 : 0)));
    rest >>= 7;
  } while (rest > 0);
  b.erase(b.begin() + 1);
  b.insert(b.begin() + 1, length.begin(), length.end());
  return b;
}

Bytes Subscribe(uint8_t qos) { return {0x82, 10, 0, 1, 0, 5, 'b', 'e', 'n', 'c', 'h', qos}; }

std::shared_ptr<platform::Socket> Client(int port, const std::string& id) {
  for (int k = 0; k < 200; ++k) {
    auto s = platform::Dial("127.0.0.1:" + std::to_string(port));
    if (s.ok()) {
      auto c = Connect(id);
      (void)s.value()->WriteAll(c.data(), c.size());
      uint8_t ack[4];
      if (s.value()->ReadFull(ack, 4).ok()) return s.value();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return nullptr;
}

std::shared_ptr<platform::Socket> Subscriber(int port, const std::string& id, uint8_t qos) {
  auto s = Client(port, id);
  if (!s) return nullptr;
  auto sub = Subscribe(qos);
  uint8_t ack[5];
  if (!s->WriteAll(sub.data(), sub.size()).ok() || !s->ReadFull(ack, 5).ok()) return nullptr;
  return s;
}

// Reads packets; calls `on_publish` with each PUBLISH's payload and acknowledges QoS 1
// ones; ends after `until` PUBLISHes or when the socket ends.
template <class F>
void Drain(platform::Socket& s, int64_t until, F on_publish) {
  std::vector<uint8_t> buf(1 << 16);
  size_t have = 0;
  int64_t seen = 0;
  while (seen < until) {
    auto r = s.Read(buf.data() + have, buf.size() - have);
    if (!r.ok()) return;
    have += r.value();
    size_t pos = 0;
    while (have - pos >= 2) {
      size_t len = 0, k = 1;
      int shift = 0;
      while (k < have - pos && (buf[pos + k] & 0x80)) len |= static_cast<size_t>(buf[pos + k++] & 0x7F) << shift, shift += 7;
      if (k >= have - pos) break;
      len |= static_cast<size_t>(buf[pos + k++] & 0x7F) << shift;
      if (have - pos < k + len) break;
      uint8_t t = buf[pos];
      if ((t >> 4) == 3) {
        size_t tl = static_cast<size_t>(buf[pos + k] << 8 | buf[pos + k + 1]);
        size_t body = k + 2 + tl;
        if (((t >> 1) & 3) == 1) {
          uint8_t ack[4] = {0x40, 2, buf[pos + body], buf[pos + body + 1]};
          (void)s.WriteAll(ack, 4);
          body += 2;
        }
        on_publish(std::span<const uint8_t>(buf.data() + pos + body, k + len - body));
        ++seen;
      }
      pos += k + len;
    }
    std::memmove(buf.data(), buf.data() + pos, have - pos);
    have -= pos;
  }
}

struct Delivery {
  double per_second = 0;
  double share = 0;  // of the deliveries due (every message to every subscriber)
};

// `pubs` publishers each send `messages` 64-byte messages at `qos` as fast as the broker
// takes them; `subs` subscribers read them.
Delivery Throughput(int port, int pubs, int subs, uint8_t qos, int messages) {
  std::vector<std::shared_ptr<platform::Socket>> subscribers, publishers;
  for (int k = 0; k < subs; ++k) {
    auto s = Subscriber(port, "sub" + std::to_string(k), qos);
    if (!s) return {};
    subscribers.push_back(s);
  }
  for (int k = 0; k < pubs; ++k) {
    auto p = Client(port, "pub" + std::to_string(k));
    if (!p) return {};
    publishers.push_back(p);
  }
  const int64_t due_each = static_cast<int64_t>(pubs) * messages;
  std::atomic<int64_t> delivered{0};
  std::vector<std::thread> threads;
  for (auto& s : subscribers)
    threads.emplace_back([&, s] { Drain(*s, due_each, [&](std::span<const uint8_t>) { delivered.fetch_add(1); }); });
  const auto t0 = SteadyClock::now();
  for (auto& p : publishers) {
    if (qos)  // the PUBACKs, read until the socket is closed
      threads.emplace_back([p] {
        uint8_t b[4096];
        while (p->Read(b, sizeof b).ok()) {
        }
      });
    threads.emplace_back([p, qos, messages] {
      std::string payload(64, 'p');
      Bytes batch;
      for (int m = 0; m < messages; ++m) {
        auto pkt = Publish(qos, static_cast<uint16_t>(m % 65000 + 1), payload);
        batch.insert(batch.end(), pkt.begin(), pkt.end());
        if (batch.size() > 8192 || m + 1 == messages) {
          if (!p->WriteAll(batch.data(), batch.size()).ok()) return;
          batch.clear();
        }
      }
    });
  }
  const int64_t due = due_each * subs;
  int64_t seen = 0;
  auto last = t0;
  while (seen < due && SteadyClock::now() - last < kStall) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    if (int64_t now = delivered.load(); now != seen) seen = now, last = SteadyClock::now();
  }
  const double secs = std::chrono::duration<double>(last - t0).count();
  for (auto& s : subscribers) s->Close();
  for (auto& p : publishers) p->Close();
  for (auto& t : threads) t.join();
  return {secs > 0 ? static_cast<double>(seen) / secs : 0, static_cast<double>(seen) / static_cast<double>(due)};
}

struct Percentiles {
  double p50_us = 0, p99_us = 0, max_us = 0;
};

// QoS 0 messages of `size` bytes published at `rate` per second for `count` messages; each
// carries its number, and its time from the write to its arrival at the subscriber is taken.
// `stuck` more subscribers of the topic read nothing after their SUBACK.
Percentiles Latency(int port, int rate, int count, int stuck = 0, size_t size = 16) {
  std::vector<std::shared_ptr<platform::Socket>> stuck_subscribers;
  for (int k = 0; k < stuck; ++k) {
    stuck_subscribers.push_back(Subscriber(port, "stuck" + std::to_string(k), 0));
    if (!stuck_subscribers.back()) return {};
  }
  auto sub = Subscriber(port, "lsub", 0);
  auto pub = Client(port, "lpub");
  if (!sub || !pub) return {};
  std::vector<std::atomic<int64_t>> sent(static_cast<size_t>(count));
  std::vector<double> took;
  took.reserve(static_cast<size_t>(count));
  std::thread reader([&] {
    Drain(*sub, count, [&](std::span<const uint8_t> payload) {
      int64_t seq = 0;
      if (payload.size() < sizeof seq) return;
      std::memcpy(&seq, payload.data(), sizeof seq);
      int64_t at = std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
      took.push_back(static_cast<double>(at - sent[static_cast<size_t>(seq)].load()) / 1000.0);
    });
  });
  const auto step = std::chrono::nanoseconds(1'000'000'000 / rate);
  auto next = SteadyClock::now();
  for (int64_t k = 0; k < count; ++k) {
    std::this_thread::sleep_until(next);
    next += step;
    std::string payload(std::max(size, sizeof k), 'l');
    std::memcpy(payload.data(), &k, sizeof k);
    auto p = Publish(0, 0, payload);
    sent[static_cast<size_t>(k)].store(std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count());
    if (!pub->WriteAll(p.data(), p.size()).ok()) break;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  sub->Close();
  pub->Close();
  for (auto& s : stuck_subscribers) s->Close();
  reader.join();
  if (took.empty()) return {};
  std::sort(took.begin(), took.end());
  auto at = [&](double q) { return took[std::min(took.size() - 1, static_cast<size_t>(q * static_cast<double>(took.size())))]; };
  return {at(0.50), at(0.99), took.back()};
}

// Our broker in this process, on a port the system picks (read back from its listener).
struct Ours {
  broker::service::Server server;
  std::thread t;
  int port = 0;
  explicit Ours(int max_connections = 0) {
    server.MaxConnections = max_connections;
    t = std::thread([this] { (void)server.ListenAndServe("tcp://127.0.0.1:0"); });
    std::string addr;
    while ((addr = server.Addr()).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    port = std::stoi(addr.substr(addr.rfind(':') + 1));
  }
  ~Ours() {
    server.Close();
    t.join();
  }
};

// Our broker in a child process (forked while this process has one thread), so that its
// memory and threads are its own; with `websocket`, the bridge too, on a web server of its
// own (port `ws`). Its standard output (a line per connection) is dropped.
struct OursApart {
  pid_t pid = -1;
  int port = 0, ws = 0;
  int hold = -1;  // closing it ends the child

  OursApart(int max_connections, bool websocket) {
    int ready[2], done[2];
    if (pipe(ready) != 0) return;
    if (pipe(done) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      close(done[1]);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      platform::LimitMallocArenas(2);  // as the service's start does
      {
        Ours b(max_connections);
        httpd::Mux mux;
        httpd::Server http(mux);
        int ports[2] = {b.port, 0};
        if (websocket && emqtt::AddWebsocketHandler(mux, "/mqtt", "tcp://127.0.0.1:" + std::to_string(b.port), max_connections).ok() &&
            http.Listen("127.0.0.1", 0).ok()) {
          http.Start();
          ports[1] = http.Port();
        }
        (void)!write(ready[1], ports, sizeof ports);
        char c;
        (void)!read(done[0], &c, 1);
        _exit(0);  // nothing closed: the parent ends the child
      }
    }
    close(ready[1]);
    close(done[0]);
    hold = done[1];
    int ports[2] = {0, 0};
    if (pid > 0 && read(ready[0], ports, sizeof ports) == sizeof ports) port = ports[0], ws = ports[1];
    close(ready[0]);
  }
  ~OursApart() {
    if (hold >= 0) close(hold);
    if (pid > 0) {
      kill(pid, SIGKILL);  // it may be slow to close ten thousand connections
      waitpid(pid, nullptr, 0);
    }
  }
};

struct Mosquitto {
  pid_t pid = -1;
  int port = FreePort();
  std::string conf = "/tmp/vdr-bench-mosquitto-" + std::to_string(::getpid()) + ".conf";
  // `defaults`: its own limits on queued and in-flight messages.
  explicit Mosquitto(bool defaults = false) {
    std::ofstream(conf) << "listener " << port << " 127.0.0.1\nallow_anonymous true\n"
                        << (defaults ? "" : "max_queued_messages 0\n") << "persistence false\nlog_dest none\n";
    const char* argv[] = {"/usr/sbin/mosquitto", "-c", conf.c_str(), nullptr};
    if (access(argv[0], X_OK) != 0 || posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid = -1;
    if (pid > 0 && !Client(port, "probe")) Stop();
  }
  void Stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  ~Mosquitto() {
    Stop();
    unlink(conf.c_str());
  }
};

// A field of /proc/<pid>/status ("VmRSS" in KiB, "Threads"); 0 for pid 0 is this process.
long ProcField(pid_t pid, const std::string& field) {
  std::ifstream in(pid == 0 ? "/proc/self/status" : "/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return 0;
}

// Idle clients come from this many loopback addresses in turn (127.0.0.2 on), as a LAN's
// hosts do, so that a broker's share of its cap per remote address does not stop them.
constexpr int kSourceAddresses = 16;

// A socket to 127.0.0.1:port with a 5 s receive time-out, from the next source address;
// -1 when it did not connect.
int Dial(int port) {
  static int next = 0;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + static_cast<uint32_t>(next++ % kSourceAddresses));
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    close(fd);
    return -1;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool Send(int fd, const Bytes& b) { return write(fd, b.data(), b.size()) == static_cast<ssize_t>(b.size()); }

bool Receive(int fd, uint8_t* buf, size_t n) { return recv(fd, buf, n, MSG_WAITALL) == static_cast<ssize_t>(n); }

// A connected client holding nothing but its descriptor; -1 when it got no CONNACK.
int IdleClient(int port, const std::string& id) {
  int fd = Dial(port);
  uint8_t ack[4];
  if (fd >= 0 && (!Send(fd, Connect(id)) || !Receive(fd, ack, sizeof ack) || ack[0] != 0x20 || ack[3] != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

// The same over the websocket bridge: the handshake, then the CONNECT in one binary frame
// (masked with key 0) and its CONNACK in another.
int IdleWebsocket(int port, const std::string& id) {
  int fd = Dial(port);
  if (fd < 0) return -1;
  const std::string req =
      "GET /mqtt HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Protocol: mqtt\r\nOrigin: http://127.0.0.1\r\n\r\n";
  std::string head;
  uint8_t c = 0;
  bool ok = Send(fd, Bytes(req.begin(), req.end()));
  while (ok && head.find("\r\n\r\n") == std::string::npos && (ok = Receive(fd, &c, 1))) head.push_back(static_cast<char>(c));
  Bytes connect = Connect(id);
  Bytes frame = {0x82, static_cast<uint8_t>(0x80 | connect.size()), 0, 0, 0, 0};
  frame.insert(frame.end(), connect.begin(), connect.end());
  uint8_t ack[6];
  if (!ok || head.rfind("HTTP/1.1 101", 0) != 0 || !Send(fd, frame) || !Receive(fd, ack, sizeof ack) || ack[2] != 0x20 || ack[5] != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// An idle client that has first sent 300 KB to itself (30 PUBLISHes of 10 KB on a topic of
// its own) and read them back; -1 when that failed.
int IdleAfterTraffic(int port, const std::string& id) {
  int fd = IdleClient(port, id);
  if (fd < 0) return -1;
  const std::string topic = "own/" + id;
  Bytes sub = {0x82, static_cast<uint8_t>(5 + topic.size()), 0, 1, 0, static_cast<uint8_t>(topic.size())};
  sub.insert(sub.end(), topic.begin(), topic.end());
  sub.push_back(0);
  uint8_t suback[5];
  const size_t rem = 2 + topic.size() + 10000;
  Bytes burst;
  for (int k = 0; k < 30; ++k) {
    burst.insert(burst.end(), {0x30, static_cast<uint8_t>(0x80 | (rem & 0x7F)), static_cast<uint8_t>(rem >> 7), 0,
                               static_cast<uint8_t>(topic.size())});
    burst.insert(burst.end(), topic.begin(), topic.end());
    burst.insert(burst.end(), 10000, 'x');
  }
  std::vector<uint8_t> back(burst.size());
  bool ok = Send(fd, sub) && Receive(fd, suback, sizeof suback);
  std::thread writer([&] { ok = Send(fd, burst) && ok; });
  const bool read = Receive(fd, back.data(), back.size());
  writer.join();
  if (!ok || !read) {
    close(fd);
    return -1;
  }
  return fd;
}

long OpenFiles(pid_t pid) {
  long n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec); !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

struct IdleCost {
  double kib_per_client = 0, files_per_client = 0;
  long threads_before = 0, threads = 0;
  int connected = 0;
};

// Connects up to n idle clients (`dial` makes one) to the broker process `pid` and reads
// what they cost it.
IdleCost Idle(pid_t pid, int n, const std::function<int(const std::string& id)>& dial,
              std::chrono::milliseconds settle = std::chrono::milliseconds(500)) {
  IdleCost cost;
  cost.threads_before = ProcField(pid, "Threads");
  const long rss_before = ProcField(pid, "VmRSS"), files_before = OpenFiles(pid);
  std::vector<int> fds;
  for (int k = 0; k < n; ++k) {
    if (k % 100 == 0 && ProcField(pid, "Threads") > kThreadBudget) break;
    int fd = dial("idle" + std::to_string(k));
    if (fd < 0) break;
    fds.push_back(fd);
  }
  std::this_thread::sleep_for(settle);
  cost.connected = static_cast<int>(fds.size());
  cost.threads = ProcField(pid, "Threads");
  if (!fds.empty()) {
    const auto count = static_cast<double>(fds.size());
    cost.kib_per_client = static_cast<double>(ProcField(pid, "VmRSS") - rss_before) / count;
    cost.files_per_client = static_cast<double>(OpenFiles(pid) - files_before) / count;
  }
  for (int fd : fds) close(fd);
  return cost;
}

double Ratio(double a, double b) { return b > 0 ? a / b : 0; }

void BM_IdleClients(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  platform::RaiseOpenFileLimit();
  if (ProcField(0, "Threads") != 1) return state.SkipWithError("the broker's process is forked from a process of one thread");
  IdleCost ours, theirs;
  for (auto _ : state) {
    {
      OursApart b(n + 16, false);
      if (b.port) ours = Idle(b.pid, n, [&](const std::string& id) { return IdleClient(b.port, id); });
    }
    Mosquitto m;
    if (m.pid > 0) theirs = Idle(m.pid, n, [&](const std::string& id) { return IdleClient(m.port, id); });
  }
  state.counters["ours_connected"] = ours.connected;
  state.counters["ours_kib_per_client"] = ours.kib_per_client;
  state.counters["ours_threads_idle"] = static_cast<double>(ours.threads_before);
  state.counters["ours_threads"] = static_cast<double>(ours.threads);
  state.counters["ours_files_per_client"] = ours.files_per_client;
  state.counters["mosq_connected"] = theirs.connected;
  state.counters["mosq_kib_per_client"] = theirs.kib_per_client;
  state.counters["mosq_threads"] = static_cast<double>(theirs.threads);
  state.counters["mosq_files_per_client"] = theirs.files_per_client;
}
// First: the broker's child is forked before any other benchmark has made a thread.
BENCHMARK(BM_IdleClients)->Arg(1000)->Arg(10000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_IdleAfterTraffic(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  platform::RaiseOpenFileLimit();
  if (ProcField(0, "Threads") != 1) return state.SkipWithError("the broker's process is forked from a process of one thread");
  IdleCost ours, theirs;
  const auto quiet = std::chrono::seconds(3);
  for (auto _ : state) {
    {
      OursApart b(n + 16, false);
      if (b.port) ours = Idle(b.pid, n, [&](const std::string& id) { return IdleAfterTraffic(b.port, id); }, quiet);
    }
    Mosquitto m;
    if (m.pid > 0) theirs = Idle(m.pid, n, [&](const std::string& id) { return IdleAfterTraffic(m.port, id); }, quiet);
  }
  state.counters["ours_connected"] = ours.connected;
  state.counters["ours_kib_per_client"] = ours.kib_per_client;
  state.counters["mosq_connected"] = theirs.connected;
  state.counters["mosq_kib_per_client"] = theirs.kib_per_client;
}
BENCHMARK(BM_IdleAfterTraffic)->Arg(1000)->Arg(10000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_IdleWebsockets(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  platform::RaiseOpenFileLimit();
  if (ProcField(0, "Threads") != 1) return state.SkipWithError("the broker's process is forked from a process of one thread");
  IdleCost ours;
  for (auto _ : state) {
    OursApart b(n + 16, true);
    if (b.ws) ours = Idle(b.pid, n, [&](const std::string& id) { return IdleWebsocket(b.ws, id); });
  }
  state.counters["ours_connected"] = ours.connected;
  state.counters["ours_kib_per_client"] = ours.kib_per_client;
  state.counters["ours_files_per_client"] = ours.files_per_client;
  state.counters["ours_threads_idle"] = static_cast<double>(ours.threads_before);
  state.counters["ours_threads"] = static_cast<double>(ours.threads);
}
BENCHMARK(BM_IdleWebsockets)->Arg(1000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Throughput(benchmark::State& state) {
  const int pubs = static_cast<int>(state.range(0)), subs = static_cast<int>(state.range(1));
  const auto qos = static_cast<uint8_t>(state.range(2));
  // 50,000 messages at QoS 0 and 20,000 at QoS 1 (a tenth of that to 50 subscribers),
  // shared among the publishers.
  const int messages = (qos ? 20000 : 50000) / (pubs * std::min(subs, 10));
  Delivery ours, theirs, defaults;
  for (auto _ : state) {
    {
      Ours b;
      ours = Throughput(b.port, pubs, subs, qos, messages);
    }
    {
      Mosquitto m;
      if (m.pid > 0) theirs = Throughput(m.port, pubs, subs, qos, messages);
    }
    if (qos) {
      Mosquitto m(true);
      if (m.pid > 0) defaults = Throughput(m.port, pubs, subs, qos, messages);
    }
  }
  if (qos) state.counters["mosq_default_delivered"] = defaults.share;
  state.counters["ours_msgs_per_s"] = ours.per_second;
  state.counters["ours_delivered"] = ours.share;
  state.counters["mosq_msgs_per_s"] = theirs.per_second;
  state.counters["mosq_delivered"] = theirs.share;
  state.counters["ratio"] = Ratio(ours.per_second, theirs.per_second);
}
BENCHMARK(BM_Throughput)
    ->ArgNames({"pubs", "subs", "qos"})
    ->Args({1, 1, 0})
    ->Args({1, 1, 1})
    ->Args({1, 50, 0})
    ->Args({1, 50, 1})
    ->Args({50, 1, 0})
    ->Args({50, 1, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_Latency(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int count = 3 * rate;  // three seconds
  Percentiles ours, theirs;
  for (auto _ : state) {
    {
      Ours b;
      ours = Latency(b.port, rate, count);
    }
    Mosquitto m;
    if (m.pid > 0) theirs = Latency(m.port, rate, count);
  }
  state.counters["ours_p50_us"] = ours.p50_us;
  state.counters["ours_p99_us"] = ours.p99_us;
  state.counters["mosq_p50_us"] = theirs.p50_us;
  state.counters["mosq_p99_us"] = theirs.p99_us;
  state.counters["p50_ratio"] = Ratio(ours.p50_us, theirs.p50_us);
}
BENCHMARK(BM_Latency)->Arg(1000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same while `stuck` subscribers of the topic read nothing: what they cost a subscriber
// that reads (mosquitto queues for them without a limit here).
void BM_LatencyBesideStuck(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0)), stuck = static_cast<int>(state.range(1));
  const auto size = static_cast<size_t>(state.range(2));
  const int count = 3 * rate;
  Percentiles ours, theirs;
  for (auto _ : state) {
    {
      Ours b;
      ours = Latency(b.port, rate, count, stuck, size);
    }
    Mosquitto m;
    if (m.pid > 0) theirs = Latency(m.port, rate, count, stuck, size);
  }
  state.counters["ours_p50_us"] = ours.p50_us;
  state.counters["ours_p99_us"] = ours.p99_us;
  state.counters["ours_max_us"] = ours.max_us;
  state.counters["mosq_p50_us"] = theirs.p50_us;
  state.counters["mosq_p99_us"] = theirs.p99_us;
  state.counters["mosq_max_us"] = theirs.max_us;
}
BENCHMARK(BM_LatencyBesideStuck)->Args({300, 10, 10000})->Args({2000, 10, 200})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
