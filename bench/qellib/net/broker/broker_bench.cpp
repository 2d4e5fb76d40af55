// The local broker against mosquitto under the same load: 1 publisher to N subscribers at
// QoS 0 and 1 (messages delivered per second, ratio printed in the same run), round-trip
// latency of one message, and the memory an idle connection costs.
//
// mosquitto (Debian) is started by the bench on a free loopback port; without it the
// mosquitto figures are left out.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qellib/platform/socket.h"
#include "qellib/net/broker/server.h"

extern char** environ;

namespace {

using namespace vdr;
using Bytes = std::vector<uint8_t>;

// A port for mosquitto, which is started by port number (bound, read and released).
int FreePort() {
  auto ln = platform::Listen("127.0.0.1:0").value();
  auto a = ln->Addr();
  ln->Close();
  return std::stoi(a.substr(a.rfind(':') + 1));
}

Bytes Connect(const std::string& id) {
  Bytes b = {0x10, static_cast<uint8_t>(12 + id.size()), 0, 4, 'M', 'Q', 'T', 'T', 4, 2, 0, 60, 0, static_cast<uint8_t>(id.size())};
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
  b[1] = static_cast<uint8_t>(b.size() - 2);
  return b;
}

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

// Reads packets; counts PUBLISHes and acknowledges QoS 1 ones; `until` ends it.
void Drain(std::shared_ptr<platform::Socket> s, std::atomic<int64_t>& count, int64_t until) {
  std::vector<uint8_t> buf(1 << 16);
  size_t have = 0;
  while (count.load() < until) {
    auto r = s->Read(buf.data() + have, buf.size() - have);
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
        if (((t >> 1) & 3) == 1) {
          size_t tl = static_cast<size_t>(buf[pos + k] << 8 | buf[pos + k + 1]);
          uint8_t ack[4] = {0x40, 2, buf[pos + k + 2 + tl], buf[pos + k + 3 + tl]};
          (void)s->WriteAll(ack, 4);
        }
        count.fetch_add(1);
      }
      pos += k + len;
    }
    std::memmove(buf.data(), buf.data() + pos, have - pos);
    have -= pos;
  }
}

Bytes Subscribe(uint8_t qos) { return {0x82, 10, 0, 1, 0, 5, 'b', 'e', 'n', 'c', 'h', qos}; }

// Messages delivered per second from one publisher to n subscribers.
double Throughput(int port, int n, uint8_t qos, int messages) {
  std::vector<std::shared_ptr<platform::Socket>> subs;
  for (int k = 0; k < n; ++k) {
    auto s = Client(port, "sub" + std::to_string(k));
    if (!s) return 0;
    auto sub = Subscribe(qos);
    (void)s->WriteAll(sub.data(), sub.size());
    uint8_t ack[5];
    (void)s->ReadFull(ack, 5);
    subs.push_back(s);
  }
  auto pub = Client(port, "pub");
  if (!pub) return 0;
  std::vector<std::atomic<int64_t>> counts(static_cast<size_t>(n));
  std::vector<std::thread> readers;
  for (int k = 0; k < n; ++k) readers.emplace_back([&, k] { Drain(subs[static_cast<size_t>(k)], counts[static_cast<size_t>(k)], messages); });
  std::atomic<int64_t> acks{0};
  std::thread pub_reader([&] {  // the publisher's PUBACKs
    uint8_t b[4096];
    int64_t bytes = 0;
    while (qos && bytes < messages * 4LL) {
      auto r = pub->Read(b, sizeof b);
      if (!r.ok()) return;
      bytes += static_cast<int64_t>(r.value());
    }
  });
  std::string payload(64, 'p');
  auto t0 = std::chrono::steady_clock::now();
  Bytes batch;
  for (int m = 0; m < messages; ++m) {
    auto p = Publish(qos, static_cast<uint16_t>(m % 65000 + 1), payload);
    batch.insert(batch.end(), p.begin(), p.end());
    if (batch.size() > 8192 || m + 1 == messages) {
      (void)pub->WriteAll(batch.data(), batch.size());
      batch.clear();
    }
  }
  for (auto& c : counts)
    while (c.load() < messages && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(30)) std::this_thread::yield();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  int64_t total = 0;
  for (auto& c : counts) total += c.load();
  for (auto& s : subs) s->Close();
  pub->Close();
  for (auto& r : readers) r.join();
  pub_reader.join();
  return static_cast<double>(total) / secs;
}

// Mean round trip publisher → broker → subscriber, in microseconds.
double Latency(int port, int rounds) {
  auto sub = Client(port, "lsub");
  auto pub = Client(port, "lpub");
  if (!sub || !pub) return 0;
  auto s = Subscribe(0);
  (void)sub->WriteAll(s.data(), s.size());
  uint8_t ack[5];
  (void)sub->ReadFull(ack, 5);
  auto p = Publish(0, 0, "x");
  std::vector<uint8_t> in(p.size());
  auto t0 = std::chrono::steady_clock::now();
  for (int k = 0; k < rounds; ++k) {
    (void)pub->WriteAll(p.data(), p.size());
    if (!sub->ReadFull(in.data(), in.size()).ok()) return 0;
  }
  double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / rounds;
  sub->Close();
  pub->Close();
  return us;
}

// Our broker on a port the system picks (read back from its listener).
struct Ours {
  broker::service::Server server;
  std::thread t;
  int port = 0;
  Ours() {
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

struct Mosquitto {
  pid_t pid = -1;
  int port = FreePort();
  std::string conf = "/tmp/vdr-bench-mosquitto-" + std::to_string(::getpid()) + ".conf";
  Mosquitto() {
    std::ofstream(conf) << "listener " << port << " 127.0.0.1\nallow_anonymous true\nmax_queued_messages 100000\n";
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

void BM_FanOut(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto qos = static_cast<uint8_t>(state.range(1));
  const int messages = qos ? 20000 : 50000;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    {
      Ours b;
      ours = Throughput(b.port, n, qos, messages);
    }
    Mosquitto m;
    if (m.pid > 0) theirs = Throughput(m.port, n, qos, messages);
  }
  state.counters["ours_msgs_per_s"] = ours;
  state.counters["mosquitto_msgs_per_s"] = theirs;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_FanOut)->ArgsProduct({{1, 10, 50}, {0, 1}})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Latency(benchmark::State& state) {
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    {
      Ours b;
      ours = Latency(b.port, 5000);
    }
    Mosquitto m;
    if (m.pid > 0) theirs = Latency(m.port, 5000);
  }
  state.counters["ours_us"] = ours;
  state.counters["mosquitto_us"] = theirs;
}
BENCHMARK(BM_Latency)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

long RssKb(pid_t pid) {
  std::ifstream in(pid == 0 ? "/proc/self/status" : "/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Resident memory added per idle connection (the broker runs in this process).
void BM_IdleConnectionMemory(benchmark::State& state) {
  const int n = 200;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    {
      Ours b;
      long before = RssKb(0);
      std::vector<std::shared_ptr<platform::Socket>> conns;
      for (int k = 0; k < n; ++k) conns.push_back(Client(b.port, "idle" + std::to_string(k)));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ours = static_cast<double>(RssKb(0) - before) / n;  // includes this side's client sockets
    }
    Mosquitto m;
    if (m.pid > 0) {
      long before = RssKb(m.pid);
      std::vector<std::shared_ptr<platform::Socket>> conns;
      for (int k = 0; k < n; ++k) conns.push_back(Client(m.port, "idle" + std::to_string(k)));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      theirs = static_cast<double>(RssKb(m.pid) - before) / n;
    }
  }
  state.counters["ours_kb_per_conn"] = ours;
  state.counters["mosquitto_kb_per_conn"] = theirs;
}
BENCHMARK(BM_IdleConnectionMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
