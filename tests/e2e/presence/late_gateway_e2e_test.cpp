// The real binary in test mode with the demo venue, its gateway connecting only after the
// start-up probe pass: the channel's terminals are probed when it connects, a terminal that
// is heard is listed online, and one that falls silent keeps the presence rules.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "tests/e2e/rest/rest_service.h"
#include "tests/e2e/rest/terminal_states.h"

using namespace vdr;
using namespace std::chrono_literals;
using testkit::HttpDo;

namespace {

class LateGateway : public resttest::RestService {
 protected:
  std::map<std::string, int> States() const { return resttest::TerminalStates(port); }
  // Waits up to `limit` for the states; the last ones seen.
  std::map<std::string, int> WaitStates(const std::map<std::string, int>& want, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    auto seen = States();
    while (seen != want && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(20ms);
      seen = States();
    }
    return seen;
  }
};

TEST_F(LateGateway, AGatewayConnectingAfterTheStartUpPassHasItsTerminalsShownOnline) {
  gatewayLater = true;
  const auto launched = std::chrono::steady_clock::now();
  auto p = Launch({"-debug"}, env, program);
  ASSERT_TRUE(p->WaitForOutput("房间设备总数：5", 20s)) << p->Stdout();
  for (int k = 0; k < 200 && HttpDo("GET", port, "/version").status == 0; ++k) std::this_thread::sleep_for(20ms);
  const std::map<std::string, int> offline{{"1", 0}, {"2", 0}, {"3", 0}, {"4", 0}, {"5", 0}};
  const std::map<std::string, int> online{{"1", 1}, {"2", 1}, {"3", 1}, {"4", 1}, {"5", 1}};
  EXPECT_EQ(States(), offline);  // the start-up pass found no gateway

  // The gateway comes 10 s after the start, its terminals answering probes: both channels
  // are probed as they connect.
  std::this_thread::sleep_until(launched + 10s);
  ConnectGateway();
  ASSERT_TRUE(gw);
  gw->AnswerPresence(true);
  EXPECT_EQ(WaitStates(online, 5s), online) << p->Stdout();

  // It reconnects with its terminals silent: the probes of the new connections find nobody,
  // and a terminal heard afterwards (a baud-rate check) is shown online again, alone.
  gw->Disconnect();
  gw.reset();
  ConnectGateway();
  ASSERT_TRUE(gw);
  EXPECT_EQ(WaitStates(offline, 5s), offline) << p->Stdout();
  auto trip = gw->ProbeBaudrate(0, 2, 1, 2s);
  ASSERT_TRUE(trip.ok() && trip.value().size() == 1);
  auto oneHeard = offline;
  oneHeard["2"] = 1;
  EXPECT_EQ(WaitStates(oneHeard, 2s), oneHeard);
  EXPECT_TRUE(p->WaitForOutput("设备在线检测 总数：", 1s)) << p->Stdout();
}

}  // namespace
