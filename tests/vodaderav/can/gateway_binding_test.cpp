// Who holds a gateway channel, a stream that slipped a byte, connections from nowhere and
// a terminal that bursts: the binding table alone, then the gateway
// link over loopback sockets with the gateway simulator, answering the baud-rate check
// (AB 02 → AB 08 AA BB FF FF FF FF) of terminals registered on the channel.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "pkg/ltcp/socket.h"
#include "tests/support/testsupport.h"
#include "tests/vodaderav/can/gateway_kit.h"
#include "tests/vodaderav/can/recording_sink.h"
#include "tools/gatewaysim/gatewaysim.h"
#include "vodaderav/can/address_fifo.h"
#include "vodaderav/can/gateway_binding.h"
#include "vodaderav/can/gateway_codec.h"
#include "vodaderav/data/can_smart.h"
#include "vodaderav/data/local/config.h"

namespace vdr::can {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;
constexpr int64_t kNone = GatewayBindings::kNone;

// --- the binding table ------------------------------------------------------------------

struct Step {
  char what;  // 'c' connect (to channel 7), 'h' heard, 'x' closed
  int64_t conn;
  int64_t bind, close;  // the change expected
  bool late = false;    // a connect after a newer connection's
};

TEST(GatewayBindings, OnlyTheHoldersCloseEndsABindingAndANewerConnectionTakesItOver) {
  const std::vector<std::pair<const char*, std::vector<Step>>> cases = {
      {"a stray connection from the gateway's address comes and goes",
       {{'c', 1, 1, kNone}, {'c', 2, kNone, kNone}, {'x', 2, kNone, kNone}, {'h', 1, kNone, kNone}}},
      {"a re-dial: the new connection first, then the old one closes",
       {{'c', 1, 1, kNone}, {'c', 2, kNone, kNone}, {'x', 1, 2, kNone}, {'x', 1, kNone, kNone}}},
      {"a re-dial: the old connection closes, then the new one comes",
       {{'c', 1, 1, kNone}, {'x', 1, kNone, kNone}, {'c', 2, 2, kNone}}},
      {"the newer connection speaks first: it takes over and the holder is closed",
       {{'c', 1, 1, kNone}, {'c', 2, kNone, kNone}, {'h', 2, 2, 1}, {'x', 1, kNone, kNone}, {'h', 2, kNone, kNone}}},
      {"a still newer connection replaces the waiting one",
       {{'c', 1, 1, kNone}, {'c', 2, kNone, kNone}, {'c', 3, kNone, 2}, {'x', 2, kNone, kNone}, {'x', 1, 3, kNone}}},
      {"a connection the table never saw",
       {{'x', 9, kNone, kNone}, {'h', 9, kNone, kNone}}},
      // Connect callbacks run on the connections' own threads: an older one's may come late.
      {"an older connection's connect comes late: its records take nothing, the newer's first closes it",
       {{'c', 2, 2, kNone}, {'c', 1, kNone, kNone, true}, {'h', 1, kNone, kNone}, {'h', 2, kNone, 1}, {'x', 1, kNone, kNone},
        {'h', 2, kNone, kNone}}},
      {"an older connection's connect comes late and the newer leaves without a record: the older holds on",
       {{'c', 2, 2, kNone}, {'c', 1, kNone, kNone, true}, {'x', 2, 1, kNone}, {'h', 1, kNone, kNone}}},
      {"an older connection's connect comes after the newer has spoken: it is closed at once",
       {{'c', 2, 2, kNone}, {'h', 2, kNone, kNone}, {'c', 1, kNone, 1, true}, {'x', 1, kNone, kNone}, {'x', 2, kNone, kNone}}},
      {"a connection's connect comes after a newer one's that waits: it is closed, the newer still takes over",
       {{'c', 1, 1, kNone}, {'c', 3, kNone, kNone}, {'c', 2, kNone, 2}, {'h', 2, kNone, kNone}, {'h', 3, 3, 1}}},
  };
  for (const auto& [name, steps] : cases) {
    GatewayBindings b;
    for (const auto& s : steps) {
      GatewayBindings::Change got = s.what == 'c' ? b.Connect(s.conn, 7) : s.what == 'h' ? b.Heard(s.conn) : b.Closed(s.conn);
      EXPECT_EQ(got.bind, s.bind) << name << ": " << s.what << s.conn;
      EXPECT_EQ(got.close, s.close) << name << ": " << s.what << s.conn;
      EXPECT_EQ(got.late, s.late) << name << ": " << s.what << s.conn;
    }
  }
  GatewayBindings b;
  b.Connect(1, 7);
  b.Connect(2, 8);
  b.Connect(3, 7);
  EXPECT_TRUE(b.IsBound(1));
  EXPECT_FALSE(b.IsBound(3));
  EXPECT_EQ(b.Bound(), (std::vector<int64_t>{1, 2}));
}

// --- the gateway link over sockets ------------------------------------------------------

// A channel of 127.0.0.1 on the first port with terminals 1, 2 and 13 registered on it.
class GatewayLink : public ::testing::Test {
 protected:
  void SetUp() override {
    data::CanMap.Clear();
    data::CanSmartMap.Clear();
    setup::Config.EnableSendQueue = true;
    local::ConfigData cfg = *local::Config();
    cfg.UsbCan.FrameDelay = 1;
    local::PublishConfig(cfg);
    for (uint8_t a : {1, 2, 13}) {
      data::Smart s;
      s.Address = std::to_string(a);
      s.CanListID = 1;
      data::CanSmartMap.Store(s.Address, s);
    }
    port_ = StartListeners(log_, sink_, {Gateway(1, 0)});
    ASSERT_GE(port_, 0);
  }
  // The listeners, connections and channels of a test outlive it and write to the
  // process-wide registries: its connections are let go and its channels closed before the
  // next test clears and refills them.
  void TearDown() override {
    if (port_ < 0) return;
    auto ctl = NetCtl();
    if (ctl && ctl->Server) {
      EXPECT_TRUE(Eventually([&] { return ctl->Server->ConnsSize() == 0; }));
    }
    EXPECT_TRUE(Eventually([&] { return log_.Count("关闭完成") >= log_.Count("】 已启动"); }));
  }

  // A gateway on the first port, once its channel runs.
  std::unique_ptr<gatewaysim::Gateway> Dial(int running) {
    auto g = gatewaysim::Gateway::Connect("127.0.0.1", port_, 0);
    EXPECT_TRUE(g.ok()) << g.ErrorText();
    if (!g.ok()) return nullptr;
    if (running > 0) {
      EXPECT_TRUE(log_.WaitForCount("】 已启动", running));
    }
    return std::move(g.value());
  }

  // Whether the terminal's baud check through `gw` is answered within `limit`.
  static bool Answered(gatewaysim::Gateway& gw, uint8_t address, std::chrono::milliseconds limit = 1s) {
    auto trips = gw.ProbeBaudrate(0, address, 1, limit);
    return trips.ok() && trips.value().size() == 1;
  }

  int64_t Holder() const { return data::CanMap.Load(1)->DevIndex; }
  // Waits for the close of the channel that ran on connection `id`: a channel of an earlier
  // test may still be closing while this one runs, so any close line would not do.
  bool ChannelClosed(int64_t id) const {
    return log_.WaitFor("类型：17 设备:" + std::to_string(id) + " CAN0 关闭完成");
  }
  bool Connected() const { return data::CanMap.Load(1)->IsConn; }

  testkit::LogCapture log_;
  std::shared_ptr<testing::RecordingSink> sink_ = std::make_shared<testing::RecordingSink>();
  int port_ = -1;
};

TEST_F(GatewayLink, AStrayConnectionFromTheGatewaysAddressSilencesNothing) {
  auto gw = Dial(1);
  ASSERT_TRUE(gw && Answered(*gw, 13));
  const int64_t holder = Holder();
  {
    auto stray = ltcp::Dial("127.0.0.1:" + std::to_string(port_));
    ASSERT_TRUE(stray.ok());
    std::this_thread::sleep_for(200ms);
    stray.value()->Close();
  }
  ASSERT_TRUE(log_.WaitForCount("客户端关闭了:", 1));
  EXPECT_TRUE(Answered(*gw, 13));
  EXPECT_TRUE(Connected());
  EXPECT_EQ(Holder(), holder);
  EXPECT_EQ(log_.Count("没有连接成功或没有接任何设备"), 0);
}

TEST_F(GatewayLink, AReDialWithTheNewConnectionFirstHandsTheChannelOver) {
  auto old = Dial(1);
  ASSERT_TRUE(old && Answered(*old, 13));
  const int64_t holder = Holder();
  auto now = Dial(0);
  ASSERT_TRUE(now);
  ASSERT_TRUE(Eventually([] { return NetCtl()->Server->ConnsSize() == 2; }));
  old->Disconnect();
  ASSERT_TRUE(log_.WaitForCount("】 已启动", 2));  // the new connection's channel
  ASSERT_TRUE(ChannelClosed(holder));              // the old one's
  EXPECT_TRUE(Answered(*now, 13));
  EXPECT_TRUE(Connected());
  EXPECT_EQ(log_.Count("没有连接成功或没有接任何设备"), 0);
}

TEST_F(GatewayLink, AReDialWithTheOldConnectionClosedFirstBindsTheNewOne) {
  auto old = Dial(1);
  ASSERT_TRUE(old && Answered(*old, 13));
  const int64_t holder = Holder();
  old->Disconnect();
  ASSERT_TRUE(ChannelClosed(holder));
  EXPECT_FALSE(Connected());
  auto now = Dial(2);
  ASSERT_TRUE(now);
  EXPECT_TRUE(Answered(*now, 13));
  EXPECT_TRUE(Connected());
}

TEST_F(GatewayLink, ANewerConnectionThatSpeaksTakesTheChannelAndTheOlderIsClosed) {
  auto old = Dial(1);
  ASSERT_TRUE(old && Answered(*old, 13));
  const int64_t before = Holder();
  auto now = Dial(0);
  ASSERT_TRUE(now);
  ASSERT_TRUE(Eventually([] { return NetCtl()->Server->ConnsSize() == 2; }));
  EXPECT_TRUE(Answered(*now, 13));
  EXPECT_TRUE(old->WaitClosed(0));
  EXPECT_NE(Holder(), before);
  EXPECT_TRUE(Connected());
  ASSERT_TRUE(Eventually([] { return NetCtl()->Server->ConnsSize() == 1; }));
  EXPECT_TRUE(Answered(*now, 13));
}

// A gateway that re-dials right after dialling: the two connections' connect callbacks run
// on threads of their own, in either order, and whichever runs first the newer connection
// ends up with the channel and the older one is closed, whether or not the older speaks.
TEST_F(GatewayLink, TwoConnectionsDialledBackToBackLeaveTheChannelToTheNewer) {
  for (int k = 0; k < 100; ++k) {
    const bool old_speaks = k % 2 == 0;
    auto old = Dial(0);
    auto now = Dial(0);
    ASSERT_TRUE(old && now) << k;
    if (old_speaks) {
      ASSERT_TRUE(old->SendKey(0, 13, 5).ok()) << k;
    }
    ASSERT_TRUE(now->SendKey(0, 13, 5).ok()) << k;
    ASSERT_TRUE(old->WaitClosed(0)) << k;
    ASSERT_TRUE(Answered(*now, 13)) << k;
    ASSERT_TRUE(Connected()) << k;
    now->Disconnect();
    // Its re-dials repeating, the gateway's channels write no lines of their own.
    ASSERT_TRUE(Eventually([] { return NetCtl()->Server->ConnsSize() == 0 && Manager()->Conns().empty(); })) << k;
  }
}

// One loopback connection from 127.0.0.2 to the port, which sends nothing.
int DialFromOtherAddress(int port) { return testkit::DialFrom("127.0.0.2", port); }

int Threads() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

TEST_F(GatewayLink, AThousandIdleConnectionsFromElsewhereLeaveRoomForTheGateway) {
  const int threads = Threads();
  std::vector<int> strays;
  for (int i = 0; i < 1000; ++i) {
    int fd = DialFromOtherAddress(port_);
    ASSERT_GE(fd, 0) << i;
    strays.push_back(fd);
  }
  ASSERT_TRUE(log_.WaitFor("未匹配到IP:127.0.0.2 通道：0 CAN信息 请检查CAN列表设置！"));
  // At most 16 wait out their grace, without threads of their own; the rest were closed.
  EXPECT_TRUE(Eventually([] { return NetCtl()->Server->ConnsSize() <= kUnmatchedHeld; }));
  EXPECT_LE(Threads(), threads + 20);
  auto gw = Dial(1);
  ASSERT_TRUE(gw);
  EXPECT_TRUE(Answered(*gw, 13));
  EXPECT_EQ(log_.Count("max connections size"), 0);
  // The last of them go once their grace is over: the server closes every one.
  for (int fd : strays) {
    char c;
    EXPECT_LE(::recv(fd, &c, 1, 0), 0) << fd;  // the server's close resets the connection
    ::close(fd);
  }
  EXPECT_TRUE(Eventually([] { return NetCtl()->Server->ConnsSize() == 1; }));
  // The address's refusal was written once, not once per connection.
  EXPECT_EQ(log_.Count("未匹配到IP:127.0.0.2"), 1);
}

// A terminal's card handler that takes 50 ms, as a cloud call at least does.
class SlowCards : public testing::RecordingSink {
 public:
  void ReceiveCardID(uint8_t a, const std::string& card) override {
    std::this_thread::sleep_for(50ms);
    RecordingSink::ReceiveCardID(a, card);
  }
};

TEST_F(GatewayLink, ATerminalThatBurstsIsHeardAgainWithinSecondsAndOthersAreNot) {
  auto slow = std::make_shared<SlowCards>();
  events::SetSink(slow);
  auto gw = Dial(1);
  ASSERT_TRUE(gw && Answered(*gw, 13));
  // 2,000 cards from terminal 2 are 100 s of handling; it keeps 32 waiting (1.6 s).
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(gw->SendCard(0, 2, gofmt::Sprintf("00%08x", i)).ok());
  EXPECT_TRUE(Answered(*gw, 1, 10s));  // another terminal is answered meanwhile, behind the
                                       // channel's own queue of the burst
  // Terminal 2 is heard again within seconds of the burst: its checks while its queue is
  // still full are dropped with the burst, one of the next few is answered.
  int tries = 0;
  while (tries < 15 && !Answered(*gw, 2)) ++tries;
  EXPECT_LT(tries, 15);
  // The check after that finds its queue short again, which ends the episode.
  EXPECT_TRUE(Answered(*gw, 2, 5s));
  EXPECT_TRUE(log_.WaitForCount("终端2 待处理消息恢复 共丢弃", 1));
  EXPECT_EQ(log_.Count("终端2 待处理消息恢复 共丢弃"), 1);
  EXPECT_EQ(log_.Count("终端2 待处理消息已满(32条) 丢弃新消息"), 1);
  EXPECT_EQ(log_.Count("终端1 待处理"), 0);
  EXPECT_EQ(log_.Count("终端13 待处理"), 0);
}

TEST_F(GatewayLink, AStrayByteInABoundStreamCostsNoAnswer) {
  auto gw = Dial(1);
  ASSERT_TRUE(gw && Answered(*gw, 13));
  for (uint8_t stray : {0xFF, 0x08, 0x00}) {
    ASSERT_TRUE(gw->SendBytes(0, {stray}).ok());
    EXPECT_TRUE(Answered(*gw, 13)) << int(stray);
    EXPECT_TRUE(Answered(*gw, 13)) << int(stray);
  }
  EXPECT_EQ(log_.Count("数据错位 已跳过1字节"), 3);
}

// A terminal sending 3,000 cards a second, three times what its channel dispatches: its
// messages beyond its share of the channel's queue are dropped at the door, and every other
// terminal of the channel is answered within a second throughout.
TEST_F(GatewayLink, ABabblingTerminalLosesItsOwnMessagesNotItsNeighbours) {
  auto gw = Dial(1);
  ASSERT_TRUE(gw && Answered(*gw, 13));
  std::atomic<bool> stop{false};
  std::thread babbler([&] {
    const auto frames = gatewaysim::SplitFrames(gatewaysim::CardMessage("0011223344"));
    uint8_t raw[8];
    std::memcpy(raw, frames[0].data(), 8);
    const std::vector<gatewaysim::Record> batch(30, gatewaysim::MakeRecord(2, raw));  // 10 ms of 3,000/s
    auto next = std::chrono::steady_clock::now();
    while (!stop) {
      if (!gw->SendRecords(0, batch).ok()) return;
      next += 10ms;
      std::this_thread::sleep_until(next);
    }
  });
  const auto end = std::chrono::steady_clock::now() + 5s;
  int checks = 0, answered = 0;
  while (std::chrono::steady_clock::now() < end) {
    for (uint8_t a : {1, 13}) {
      ++checks;
      answered += Answered(*gw, a);
    }
    std::this_thread::sleep_for(200ms);
  }
  stop = true;
  babbler.join();
  EXPECT_EQ(answered, checks);
  EXPECT_EQ(log_.Count(gofmt::Sprintf("终端2 接收份额已满(%d条) 丢弃新消息", kTerminalReceiveShare)), 1);
  EXPECT_EQ(log_.Count("接收队列已满"), 0);
  EXPECT_EQ(log_.Count("终端1 接收份额"), 0);
  EXPECT_EQ(log_.Count("终端13 接收份额"), 0);
  // Once it is quiet again the terminal is heard again; the check after that finds its
  // share short again, which ends the episode.
  EXPECT_TRUE(Eventually([&] { return Answered(*gw, 2); }, 20s));
  EXPECT_TRUE(Answered(*gw, 2));
  EXPECT_TRUE(log_.WaitForCount("终端2 接收份额恢复 共丢弃", 1));
}

// 220 reply-producing messages a second from 22 busy terminals on a channel that writes
// about 50 frames a second: a quiet terminal's check waits behind one reply of each busy
// terminal at most and is answered within two seconds throughout, and the busy terminals'
// replies that waited too long are dropped, with lines that name them.
TEST_F(GatewayLink, ABusyChannelStillAnswersAQuietTerminalAndDropsStaleRepliesByTerminal) {
  local::ConfigData cfg = *local::Config();
  cfg.UsbCan.FrameDelay = 20;
  local::PublishConfig(cfg);
  setup::Config.SendQueue.MaxWaitSeconds = 2;
  std::vector<uint8_t> busy;
  for (uint8_t a = 20; a < 42; ++a) {
    data::Smart s;
    s.Address = std::to_string(a);
    s.CanListID = 1;
    data::CanSmartMap.Store(s.Address, s);
    busy.push_back(a);
  }
  auto gw = Dial(1);
  ASSERT_TRUE(gw && Answered(*gw, 13, 2s));
  std::atomic<bool> stop{false};
  std::thread load([&] {
    auto next = std::chrono::steady_clock::now();
    while (!stop) {
      for (uint8_t a : busy)
        if (!gw->Send(0, a, {0xAB, 0x02}).ok()) return;
      next += 100ms;
      std::this_thread::sleep_until(next);
    }
  });
  const auto end = std::chrono::steady_clock::now() + 6s;
  int checks = 0, answered = 0;
  while (std::chrono::steady_clock::now() < end) {
    ++checks;
    answered += Answered(*gw, 13, 2s);
    std::this_thread::sleep_for(300ms);
  }
  stop = true;
  load.join();
  // The channel's tasks read the setting while they queue and drain (its sender, and its
  // receiver as it queues the replies): the channel closes with its gateway, and the
  // setting goes back only once its close has waited for every task of it.
  const int64_t holder = Holder();
  gw.reset();
  EXPECT_TRUE(ChannelClosed(holder));
  setup::Config.SendQueue.MaxWaitSeconds = 0;
  EXPECT_EQ(answered, checks);
  int named = 0;
  for (uint8_t a : busy) named += log_.Count(gofmt::Sprintf("终端%d 消息积压 丢弃旧消息", a)) == 1;
  EXPECT_GT(named, 0);
  EXPECT_EQ(log_.Count("终端13 消息积压"), 0);
  EXPECT_EQ(log_.Count("已满(5000条)"), 0);
}

}  // namespace
}  // namespace vdr::can
