// The network gateway link end to end: the service's gateway listeners on loopback, the
// gateway simulator on the other side. The channel loops run on a held fake clock: a test
// moves the clock to let a receive loop read what the gateway sent.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>
#include <vector>

#include "pkg/keylock/keylock.h"
#include "pkg/setup/setup.h"
#include "tests/support/testsupport.h"
#include "tests/vodaderav/can/gateway_kit.h"
#include "tests/vodaderav/can/recording_sink.h"
#include "tools/gatewaysim/gatewaysim.h"
#include "vodaderav/can/can.h"
#include "vodaderav/can/conn.h"
#include "vodaderav/can/net_server.h"
#include "vodaderav/data/can_smart.h"
#include "vodaderav/data/local/config.h"
#include "vodaderav/send/transmit.h"

namespace vdr::can {
namespace {

using testing::Eventually;

TEST(GatewayLinkTest, TwoGatewayChannelsCarryTerminalMessagesBothWays) {
  testkit::FakeClockScope fake(clock::SystemClock::now(), clock::FakeClock::Steady::kHeld);
  testkit::LogCapture log;
  const int p1 = testkit::FreePort(), p2 = testkit::FreePort();
  setup::Config.NetCan.Can1Port = std::to_string(p1);
  setup::Config.NetCan.Can2Port = std::to_string(p2);
  setup::Config.EnableSendQueue = true;
  setup::Config.ShowLog = true;
  SetGatewayListenHost("127.0.0.1");
  local::ConfigData cfg = *local::Config();
  cfg.UsbCan.FrameDelay = 7;
  local::PublishConfig(cfg);
  auto sink = std::make_shared<testing::RecordingSink>();
  events::SetSink(sink);
  data::CanMap.Store(1, Gateway(1, 0));
  data::CanMap.Store(2, Gateway(2, 1));

  ASSERT_TRUE(InitVci(false).ok());
  EXPECT_EQ(Can()->CanType, "netcan");
  InitCan();

  // Both listeners first: a connection made to one port while the other is not listening
  // yet would stay bound and confuse the channel lookups below.
  ASSERT_TRUE(log.WaitFor("server start, net tcp addr 127.0.0.1:" + std::to_string(p1)));
  ASSERT_TRUE(log.WaitFor("server start, net tcp addr 127.0.0.1:" + std::to_string(p2)));
  auto connected = gatewaysim::Gateway::Connect("127.0.0.1", p1, p2);
  ASSERT_TRUE(connected.ok()) << connected.ErrorText();
  std::unique_ptr<gatewaysim::Gateway> gw = std::move(connected.value());
  // A channel is in the manager's list before its receive loop starts.
  ASSERT_TRUE(log.WaitForCount("】 已启动", 2));
  ASSERT_TRUE(ChannelOf(1) && ChannelOf(2));
  auto ch0 = ChannelOf(1), ch1 = ChannelOf(2);
  EXPECT_EQ(ch0->Info().CanIndex, 0u);
  EXPECT_EQ(ch1->Info().CanIndex, 1u);
  EXPECT_TRUE(data::CanMap.Load(1)->IsConn);
  EXPECT_EQ(data::CanMap.Load(2)->DevIndex, ch1->Info().DevIndex);
  // One gateway, two connections: one entry in the adapter list.
  auto list = Can()->GetCanInfo();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Type, "CANET-II");
  EXPECT_TRUE(list[0].Num1State && list[0].Num2State);

  // A card swipe on the first port reaches the event boundary.
  auto event = [&](std::string e) {
    return [&sink, e = std::move(e)](std::chrono::milliseconds slice) { return sink->WaitFor(e, slice); };
  };
  ASSERT_TRUE(gw->SendCard(0, 12, "001234abcd").ok());
  EXPECT_TRUE(Drive(*fake, event("card 12 001234abcd")));
  // A multi-frame report on the second port, with the empty frame 0xFF0 in between.
  ASSERT_TRUE(gw->SendRecords(1, {{0x88, 0, 0xFF, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9}}).ok());
  ASSERT_TRUE(gw->Send(1, 33, {0x4B, 16, 0xAB, 0x01, 0, 0, 0, 0, 0x02, 0x03}).ok());
  EXPECT_TRUE(Drive(*fake, event(gofmt::Sprintf("serial 33 %d 1 ab01000000000203000000000000", ch1->Info().DevIndex))));
  // After a quiet spell (the receive loops asleep on their empty frame caches, the clock
  // far past their last tick) the next frame is still taken.
  fake->Advance(std::chrono::seconds(1));
  ASSERT_TRUE(gw->SendCard(0, 13, "0000aaaa01").ok());
  EXPECT_TRUE(Drive(*fake, event("card 13 0000aaaa01")));

  // An item queued for address 5 leaves as 13-byte records with the frame pause after each.
  auto q = send::TransmitDataFrameMap().Load(ch1->Key());
  ASSERT_TRUE(q && *q);
  fake->ClearPauses();
  send::TransmitItem item{5, {}};
  item.Data.push_back({0x18, 0x00, 0x14, 1, 2, 3, 4, 5});
  item.Data.push_back({6, 7, 8, 9, 10, 11, 12, 13});
  item.Data.push_back({14, 15, 16, 17, 0, 0, 0, 0});
  (*q)->Offer(item);
  ASSERT_TRUE(gw->WaitMessages(1, 5));
  auto got = gw->Messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].channel, 1);
  ASSERT_EQ(got[0].records.size(), 3u);
  gatewaysim::Record want{0x08, 0, 0, 0, 5, 0x18, 0x00, 0x14, 1, 2, 3, 4, 5};
  EXPECT_EQ(got[0].records[0], want);
  EXPECT_EQ(got[0].records[2][5], 14);

  // Address 0 goes to every bound gateway connection.
  auto q0 = send::TransmitDataFrameMap().Load(ch0->Key());
  ASSERT_TRUE(q0 && *q0);
  (*q0)->Offer(send::TransmitItem{0, {{0x4F, 0x02, 0, 0, 0, 0, 0, 0}}});
  ASSERT_TRUE(gw->WaitMessages(2, 0));

  // The gateway goes away: its channels close and their ids no longer take frames.
  const int64_t oldID = ch1->Info().DevIndex;
  gw->Disconnect();
  ASSERT_TRUE(log.WaitForCount("关闭完成", 2));
  EXPECT_TRUE(Manager()->Conns().empty());
  // The transmitters have ended: each frame sent was followed by its pause.
  int pauses = 0;
  for (auto p : fake->Pauses()) pauses += p == std::chrono::milliseconds(7);
  EXPECT_GE(pauses, 4);
  // The channels close inside the connections' close sequences, which then finish.
  ASSERT_TRUE(Eventually([] { return NetCtl()->Server->LiveConns() == 0; }));
  EXPECT_FALSE(data::CanMap.Load(1)->IsConn);
  EXPECT_FALSE(data::CanMap.Load(2)->IsConn);
  EXPECT_FALSE(NetCache().Has(oldID));
  EXPECT_FALSE(send::TransmitDataFrameMap().Contains(ch1->Key()));
  vci::VCI_CAN_OBJ f{};
  f.ID = 5;
  EXPECT_FALSE(NetCtl()->Transmit(oldID, f));
  EXPECT_TRUE(log.WaitFor(gofmt::Sprintf("客户端关闭了:%d", oldID)));
}

// The receive loop of a gateway channel sleeps while its cache is empty: the cache wakes it
// on the first frame into an empty queue only, and not once the wake is removed.
TEST(GatewayLinkTest, TheFrameCacheWakesItsReaderWhenAFrameLandsInAnEmptyQueue) {
  const int64_t id = 900017;
  int wakes = 0;
  NetMapCache& cache = NetCache();
  vci::VCI_CAN_OBJ f{};
  f.ID = 5;
  f.DataLen = 8;
  cache.Set(id, f);  // no queue yet: a connection that holds no channel
  EXPECT_FALSE(cache.Has(id));
  cache.Open(id);
  cache.SetOnFrames(id, [&] { ++wakes; });
  EXPECT_TRUE(cache.Empty(id));
  cache.Set(id, f);
  cache.Set(id, f);
  EXPECT_EQ(wakes, 1);
  EXPECT_FALSE(cache.Empty(id));
  std::vector<vci::VCI_CAN_OBJ> buf(kGatewayPollFrames);
  EXPECT_EQ(cache.Receive(id, buf.data()), 2u);
  EXPECT_TRUE(cache.Empty(id));
  cache.Set(id, f);
  EXPECT_EQ(wakes, 2);
  cache.SetOnFrames(id, nullptr);
  (void)cache.Receive(id, buf.data());
  cache.Set(id, f);
  EXPECT_EQ(wakes, 2);
  cache.Clean(id);
  EXPECT_TRUE(cache.Empty(id));
  cache.Set(id, f);  // after the close: nothing is made again
  EXPECT_FALSE(cache.Has(id));
}

// A terminal's handler runs under the key lock of its address, for as long as its cloud
// calls take. A gateway whose connection id is that same number keeps carrying the other
// terminals' frames meanwhile: the frame cache does not wait for that lock.
TEST(GatewayLinkTest, AHandlerHoldingTheAddressOfTheConnectionIdDoesNotStallThatGateway) {
  testkit::LogCapture log;
  auto sink = std::make_shared<testing::RecordingSink>();
  const int p1 = StartListeners(log, sink, {Gateway(1, 0)});
  ASSERT_GE(p1, 0);
  auto connected = gatewaysim::Gateway::Connect("127.0.0.1", p1, 0);
  ASSERT_TRUE(connected.ok()) << connected.ErrorText();
  std::unique_ptr<gatewaysim::Gateway> gw = std::move(connected.value());
  ASSERT_TRUE(log.WaitForCount("】 已启动", 1));
  ASSERT_TRUE(ChannelOf(1));
  const int64_t id = ChannelOf(1)->Info().DevIndex;
  ASSERT_TRUE(id >= 0 && id < 200) << id;  // a terminal address can share the number

  auto& terminals = keylock::GetKeyLockIns();
  terminals.Lock(id);  // the handler of terminal `id` is busy
  ASSERT_TRUE(gw->SendCard(0, 201, "001234abcd").ok());
  const std::vector<uint8_t> serial{0x4B, 16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  ASSERT_TRUE(gw->Send(0, 202, serial).ok());
  const bool card = sink->WaitFor("card 201 001234abcd");
  const bool report = sink->WaitFor(gofmt::Sprintf("serial 202 %d 0 0102030405060708090a0b0c0d0e", id));
  terminals.Unlock(id);
  EXPECT_TRUE(card);
  EXPECT_TRUE(report);
  gw.reset();
  EXPECT_TRUE(Eventually([] { return NetCtl()->Server->LiveConns() == 0; }));
}

TEST(GatewayLinkTest, AGatewayConfiguredTwiceIsNotBound) {
  testkit::LogCapture log;
  setup::Config.EnableSendQueue = true;
  auto sink = std::make_shared<testing::RecordingSink>();
  const int p1 = StartListeners(log, sink, {Gateway(1, 0), Gateway(2, 0)});
  ASSERT_GE(p1, 0);
  auto connected = gatewaysim::Gateway::Connect("127.0.0.1", p1, 0);
  ASSERT_TRUE(connected.ok()) << connected.ErrorText();
  std::unique_ptr<gatewaysim::Gateway> gw = std::move(connected.value());
  EXPECT_TRUE(log.WaitFor("IP:127.0.0.1 通道：0 CAN信息存在多个！ 请检查CAN列表设置！"));
  // The connection was refused its channel as it came in (the line above), so no channel runs.
  EXPECT_TRUE(Manager()->Conns().empty());
  // Nothing binds, so nothing is cached, and a broadcast skips the connection. What does not
  // arrive shows no event: one short quiet spell covers both.
  ASSERT_TRUE(gw->SendCard(0, 12, "001234abcd").ok());
  vci::VCI_CAN_OBJ f{};
  NetCtl()->Broadcast(f);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(sink->Events().empty());
  EXPECT_TRUE(gw->Records(0).empty());
  // The close sequence finishes before the process ends, not while it tears down.
  gw.reset();
  EXPECT_TRUE(Eventually([] { return NetCtl()->Server->LiveConns() == 0; }));
}

// A gateway that reads nothing: its socket takes a few kilobytes, then its send queue fills.
class SilentGateway {
 public:
  explicit SilentGateway(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~SilentGateway() { ::close(fd_); }
  bool Connected() const { return connected_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

TEST(GatewayLinkTest, ABroadcastRefusedByAFullGatewayIsLogged) {
  // Only this test's channel: an earlier test of the program may have left others.
  data::CanMap.Clear();
  data::CanSmartMap.Clear();
  testkit::LogCapture log;
  setup::Config.EnableSendQueue = true;
  auto sink = std::make_shared<testing::RecordingSink>();
  const int p1 = StartListeners(log, sink, {Gateway(1, 0)});
  ASSERT_GE(p1, 0);
  SilentGateway gw(p1);
  ASSERT_TRUE(gw.Connected());
  ASSERT_TRUE(log.WaitFor("】 已启动"));
  auto ch = ChannelOf(1);
  ASSERT_TRUE(ch);
  const std::string line = gofmt::Sprintf("broadcast error would block, conn id %d", ch->Info().DevIndex);
  vci::VCI_CAN_OBJ f{};
  f.Data[0] = 0x4F;
  // Broadcast until the queue refuses: the line names the refusal and the connection.
  for (int i = 0; i < 3'000'000 && log.Count(line) == 0; i += 1000)
    for (int k = 0; k < 1000; ++k) NetCtl()->Broadcast(f);
  EXPECT_GE(log.Count(line), 1);
}

}  // namespace
}  // namespace vdr::can
