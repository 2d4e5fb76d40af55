// Messages per second through the TCP server on loopback, with the CPU time the whole
// process (clients, server tasks, kernel work charged to it) spends per message.
//
//   bench_ltcp --benchmark_filter=.
#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>
#include <thread>

#include <unistd.h>

#include "pkg/ltcp/ltcp.h"
#include "qellib/common/qellog/qellog.h"

namespace vdr::ltcp {
namespace {

constexpr int32_t kType = 1;
constexpr int32_t kEchoType = 2;

class Body : public Message {
 public:
  Body(int32_t type, Bytes b) : type_(type), body_(std::move(b)) {}
  int32_t MessageNumber() const override { return type_; }
  Result<Bytes> Serialize() const override { return body_; }

 private:
  int32_t type_;
  Bytes body_;
};

std::atomic<int64_t> g_received{0};

std::shared_ptr<Server> g_server;

// One server for the whole run: Stop would end the process. Its log goes to a file of a
// temporary directory, away from the figures.
const std::string& ServerAddr() {
  static const std::string addr = [] {
    char dir[] = "/tmp/ltcp-bench-XXXXXX";
    if (mkdtemp(dir) && chdir(dir) == 0) qellog::InitLogger(false);
    for (int32_t t : {kType, kEchoType})
      Register(t, [t](const Bytes& b) -> Result<MessagePtr> { return MessagePtr(std::make_shared<Body>(t, b)); }, nullptr);
    auto server = NewServer(OnMessageOption([](const MessagePtr& m, const WriteCloserPtr& c) {
      if (m->MessageNumber() == kEchoType) (void)c->Write(m);
      g_received.fetch_add(1, std::memory_order_relaxed);
    }));
    auto lis = Listen("127.0.0.1:0");
    std::string a = lis.value()->Addr();
    std::thread([server, l = lis.value()] { (void)server->Start(l); }).detach();
    g_server = server;
    return a;
  }();
  return addr;
}

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

std::string Frames(int32_t type, size_t body, int count) {
  std::string out;
  auto one = TypeLengthValueCodec().Encode(Body(type, Bytes(body, 'x')));
  for (int i = 0; i < count; ++i) out.append(one->begin(), one->end());
  return out;
}

// Lets the closed clients' close sequences finish before the next benchmark measures.
void CloseAll(std::vector<std::shared_ptr<Socket>>& clients) {
  for (auto& c : clients) c->Close();
  clients.clear();
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (g_server->LiveConns() > 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

bool WaitReceived(int64_t target) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (g_received.load(std::memory_order_relaxed) < target) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

void Report(benchmark::State& state, int64_t msgs, double cpu) {
  state.SetItemsProcessed(msgs);
  state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(msgs), benchmark::Counter::kIsRate);
  state.counters["cpu_ns/msg"] = cpu * 1e9 / static_cast<double>(msgs);
}

// Each iteration: every connection sends a batch of 64-byte messages in one write; the
// iteration ends when the server's message callback has seen all of them.
void BM_Inbound(benchmark::State& state) {
  const int conns = static_cast<int>(state.range(0));
  const int per_conn = static_cast<int>(state.range(1));
  std::vector<std::shared_ptr<Socket>> clients;
  for (int i = 0; i < conns; ++i) clients.push_back(Dial(ServerAddr()).value());
  const std::string batch = Frames(kType, 64, per_conn);
  int64_t msgs = 0;
  double cpu0 = ProcessCpuSeconds();
  for (auto _ : state) {
    int64_t target = g_received.load() + int64_t(conns) * per_conn;
    for (auto& c : clients) (void)c->WriteAll(reinterpret_cast<const uint8_t*>(batch.data()), batch.size());
    if (!WaitReceived(target)) {
      state.SkipWithError("messages did not arrive");
      break;
    }
    msgs += int64_t(conns) * per_conn;
  }
  Report(state, msgs, ProcessCpuSeconds() - cpu0);
  CloseAll(clients);
}
BENCHMARK(BM_Inbound)->Args({1, 1000})->Args({100, 100})->UseRealTime()->Unit(benchmark::kMillisecond);

// One message out and its echo back through Write and the send queue.
void BM_EchoRoundTrip(benchmark::State& state) {
  auto c = Dial(ServerAddr()).value();
  const std::string one = Frames(kEchoType, 64, 1);
  std::string back(one.size(), '\0');
  int64_t msgs = 0;
  double cpu0 = ProcessCpuSeconds();
  for (auto _ : state) {
    (void)c->WriteAll(reinterpret_cast<const uint8_t*>(one.data()), one.size());
    if (!c->ReadFull(reinterpret_cast<uint8_t*>(back.data()), back.size()).ok()) {
      state.SkipWithError("no echo");
      break;
    }
    ++msgs;
  }
  Report(state, msgs, ProcessCpuSeconds() - cpu0);
  std::vector<std::shared_ptr<Socket>> all{c};
  CloseAll(all);
}
BENCHMARK(BM_EchoRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vdr::ltcp
