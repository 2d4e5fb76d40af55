// A busy gateway channel's send queue over the real link: the service's gateway listeners on
// loopback, the gateway simulator with 110 busy terminals and a quiet one behind it, each
// check (AB 02) answered by the service (AB 08 AA BB FF FF FF FF) through the channel's
// send queue.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/testsupport.h"
#include "tests/vodaderav/can/gateway_kit.h"
#include "tests/vodaderav/can/recording_sink.h"
#include "tools/gatewaysim/gatewaysim.h"
#include "vodaderav/data/local/config.h"
#include "vodaderav/send/transmit.h"

namespace vdr::can {
namespace {

using namespace std::chrono_literals;

constexpr uint8_t kQuiet = 13;

// The channel's send queue at its bound with replies to 110 busy terminals, which go on
// sending 220 messages a second between them: each check of the quiet terminal is taken
// and answered within one round of the busy terminals' lanes (110 replies of one frame,
// some 1.2 s at a frame each 10 ms), and the drops that made room are the busy terminals'.
TEST(GatewaySendQueue, AtItsBoundAFreshReplyToAQuietTerminalIsNeverRefused) {
  std::vector<uint8_t> busy;
  for (int a = 20; a < 130; ++a) busy.push_back(static_cast<uint8_t>(a));
  std::vector<uint8_t> all = busy;
  all.push_back(kQuiet);
  testkit::LogCapture log;
  auto served = ServeOneGateway(log, 10, all, kQuiet);
  ASSERT_TRUE(served);
  auto& gw = *served;

  // The busy terminals' backlog fills the queue to its bound.
  auto channel = ChannelOf(1);
  ASSERT_TRUE(channel);
  auto q = send::TransmitDataFrameMap().Load(channel->Key());
  ASSERT_TRUE(q && *q);
  for (size_t i = 0; (*q)->Size() < send::kSendQueueLimit; ++i)
    (*q)->Offer(send::TransmitItem{busy[i % busy.size()], {{0x30, 0, 0, 0, 0, 0, 0, 0}}});

  std::atomic<bool> stop{false};
  std::thread load([&] {
    auto next = std::chrono::steady_clock::now();
    while (!stop) {
      for (size_t i = 0; i < busy.size() && !stop; i += 11) {  // 220 a second, in turn
        for (size_t j = i; j < i + 11 && j < busy.size(); ++j)
          if (!gw.Send(0, busy[j], {0xAB, 0x02}).ok()) return;
        next += 50ms;
        std::this_thread::sleep_until(next);
      }
    }
  });
  int checks = 0, answered = 0;
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(300ms);
    ++checks;
    auto trip = gw.ProbeBaudrate(0, kQuiet, 1, 3s);
    answered += trip.ok() && trip.value().size() == 1;
  }
  stop = true;
  load.join();
  EXPECT_EQ(answered, checks);
  EXPECT_EQ(log.Count("已满"), 0);
  EXPECT_EQ(log.Count(gofmt::Sprintf("终端%d 消息积压", kQuiet)), 0);
  EXPECT_GE(log.Count("消息积压 丢弃旧消息"), 1);
  gw.Disconnect();
}

}  // namespace
}  // namespace vdr::can
