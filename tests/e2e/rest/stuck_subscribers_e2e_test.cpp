// The real binary in test mode with ten MQTT clients on the operator line that subscribe and
// then never read: a card swipe at the clock room is still answered on the gateway at once,
// though every swipe publishes a line on that topic while its terminal's key is held.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/rest/rest_service.h"
#include "tests/qellib/net/broker/broker_testkit.h"
#include "tests/support/mqtt_ready.h"

using namespace vdr;
using namespace std::chrono_literals;
using broker::testing::B;
using broker::testing::Bytes;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kOperatorLine = "usbcan/service/msg";
constexpr uint8_t kClockRoom = 3;                     // the demo venue's clock-room terminal
constexpr const char* kTechnicianCard = "0011110001";  // a technician of the demo venue

// A raw client socket whose receive buffer is as small as the system allows, so that the
// broker's copies pile up on its side as soon as the client stops reading.
class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int small = 1024;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    timeval tv{5, 0};  // a failing run ends
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Send(const Bytes& b) {
    size_t done = 0;
    while (done < b.size()) {
      ssize_t n = send(fd_, b.data() + done, b.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  Bytes Read(size_t n) {
    Bytes out(n);
    ssize_t got = recv(fd_, out.data(), n, MSG_WAITALL);
    out.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return out;
  }
  // CONNECT with clean session and a keep-alive of 120 s, so that a stuck client is not
  // ended for silence while the test runs.
  bool Connect(const std::string& id) {
    Bytes body = B({0, 4, 'M', 'Q', 'T', 'T', 4, 2, 0, 120, 0, static_cast<int>(id.size())});
    body = broker::testing::Cat(body, id);
    return connected_ && Send(broker::testing::Packet(0x10, body)) && Read(4) == B({0x20, 0x02, 0x00, 0x00});
  }
  // Connect, then SUBSCRIBE to the operator line at QoS 0.
  bool ConnectAndSubscribe(const std::string& id) {
    return Connect(id) && Send(broker::testing::SubscribePacket(kOperatorLine, 0)) &&
           Read(5) == B({0x90, 0x03, 0x00, 0x01, 0x00});
  }
  // Unblocks a Send of another thread.
  void Shutdown() { shutdown(fd_, SHUT_RDWR); }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

class StuckSubscribers : public resttest::RestService {
 protected:
  std::string ExtraConfig() const override {
    return ",\"ShowLog\":true,\"MQTT\":{\"Server\":{\"Port\":\"" + std::to_string(mqtt) + "\",\"WsAddr\":\"" +
           std::to_string(testkit::FreePort()) + "\"}}";
  }
  // Swipes the technician's card at the clock room; the time until the terminal's first
  // message after it, or nothing within `limit`.
  std::optional<Clock::duration> SwipeAnswered(std::chrono::milliseconds limit) {
    const size_t from = gw->Messages().size();
    const auto t0 = Clock::now();
    if (!gw->SendCard(0, kClockRoom, kTechnicianCard).ok()) return std::nullopt;
    while (Clock::now() - t0 < limit) {
      auto all = gw->Messages();
      for (size_t i = from; i < all.size(); ++i)
        if (all[i].address == kClockRoom) return Clock::now() - t0;
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }
  int mqtt = testkit::FreePort();
};

TEST_F(StuckSubscribers, ACardSwipeIsStillAnsweredWithinHalfASecond) {
  auto p = Start();
  ASSERT_TRUE(testkit::WaitMqttReady(mqtt));
  // Answered before anything is stuck: the clock room replies to this card.
  ASSERT_TRUE(SwipeAnswered(5s)) << p->Stdout();
  std::this_thread::sleep_for(500ms);

  std::vector<std::unique_ptr<RawClient>> stuck;
  for (int k = 0; k < 10; ++k) {
    stuck.push_back(std::make_unique<RawClient>(mqtt));
    ASSERT_TRUE(stuck.back()->ConnectAndSubscribe("stuck" + std::to_string(k)));
  }
  // A client of the LAN fills them on the operator line: 6 MB in large messages, more than
  // a subscriber's share of buffers in the broker and its socket can hold, then small ones
  // that top off what room is left, so that no line fits either.
  RawClient filler(mqtt);
  ASSERT_TRUE(filler.Connect("filler"));
  std::atomic<bool> filled{false};
  std::jthread fill([&] {
    const Bytes large = broker::testing::Publish(kOperatorLine, std::string(100000, 'f'));
    const Bytes small = broker::testing::Publish(kOperatorLine, "f");
    bool ok = true;
    for (int k = 0; k < 60 && ok; ++k) ok = filler.Send(large);
    Bytes smalls;
    for (int k = 0; k < 2000; ++k) smalls.insert(smalls.end(), small.begin(), small.end());
    if (ok) filler.Send(smalls);
    filled = true;
  });
  for (int k = 0; k < 200 && !filled; ++k) std::this_thread::sleep_for(10ms);
  // Stuck indeed: past its outbound bound, a subscriber's copies are dropped.
  ASSERT_TRUE(p->WaitForOutput("/stuck9 待发消息已满", 10s)) << p->Stdout();
  std::this_thread::sleep_for(200ms);

  for (int swipe = 0; swipe < 3; ++swipe) {
    auto took = SwipeAnswered(30s);
    ASSERT_TRUE(took) << "swipe " << swipe << " unanswered\n" << p->Stdout();
    EXPECT_LT(*took, 500ms) << "swipe " << swipe << " answered after "
                            << std::chrono::duration_cast<std::chrono::milliseconds>(*took).count() << " ms";
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(p->Running());
  filler.Shutdown();
}

}  // namespace
