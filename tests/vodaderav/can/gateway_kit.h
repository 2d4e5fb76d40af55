// What the gateway link's end-to-end tests share: configured gateway channels on loopback,
// the listeners on free ports, the running channel of a configured one, and a driver for a
// held fake clock.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "pkg/setup/setup.h"
#include "tests/support/testsupport.h"
#include "tests/vodaderav/can/recording_sink.h"
#include "tools/gatewaysim/gatewaysim.h"
#include "vodaderav/can/can.h"
#include "vodaderav/can/conn.h"
#include "vodaderav/can/net_server.h"
#include "vodaderav/data/can_smart.h"
#include "vodaderav/events/peer_episode_log.h"
#include "vodaderav/data/local/config.h"

namespace vdr::can {

inline service::CanInfo Gateway(int64_t id, uint32_t canIndex) {
  service::CanInfo c;
  c.AutoID = id;
  c.CanAddress = "127.0.0.1";
  c.DevType = vci::kNetGatewayDevType;
  c.CanIndex = canIndex;
  return c;
}

// Moves the held clock on one receive period at a time until `arrived` (which waits up to
// the slice of real time it is given for an event) reports what the gateway sent: a
// gateway channel's receive loop, woken by the first frame in its cache, reads on its next
// tick of the clock. The count of steps only ends a failing test.
inline bool Drive(clock::FakeClock& fake, const std::function<bool(std::chrono::milliseconds slice)>& arrived) {
  for (int step = 0; step < 500; ++step) {
    if (arrived(std::chrono::milliseconds(20))) return true;
    fake.Advance(kReceivePeriod);
  }
  return false;
}

// Registers terminals on a configured channel.
inline void RegisterTerminals(int64_t channelID, const std::vector<uint8_t>& addresses) {
  for (uint8_t a : addresses) {
    data::Smart s;
    s.Address = std::to_string(a);
    s.CanListID = channelID;
    data::CanSmartMap.Store(s.Address, s);
  }
}

inline std::shared_ptr<CanConn> ChannelOf(int64_t autoID) {
  for (const auto& c : Manager()->Conns())
    if (c->Info().AutoID == autoID) return c;
  return nullptr;
}

// The gateway listeners on two free loopback ports for `channels`, their events into `sink`:
// the first port once it listens, -1 when the set-up failed.
inline int StartListeners(testkit::LogCapture& log, const std::shared_ptr<testing::RecordingSink>& sink,
                   const std::vector<service::CanInfo>& channels) {
  const int p1 = testkit::FreePort(), p2 = testkit::FreePort();
  setup::Config.NetCan.Can1Port = std::to_string(p1);
  setup::Config.NetCan.Can2Port = std::to_string(p2);
  SetGatewayListenHost("127.0.0.1");
  events::SetSink(sink);
  // Each test's gateways start as new peers: a repeating peer's lines are left out.
  events::PeerLog().ResetForTest();
  for (const auto& c : channels) data::CanMap.Store(c.AutoID, c);
  if (!InitVci(false).ok()) return -1;
  InitCan();
  return log.WaitFor("server start, net tcp addr 127.0.0.1:" + std::to_string(p1)) ? p1 : -1;
}

// One gateway channel (id 1, 127.0.0.1 on the first port) with `terminals` registered on
// it, fresh registries, the send queue on and frames written `frameDelayMs` apart; the
// simulator's gateway dialled to it once the channel runs and a check of `first` answered.
// nullptr (with the failure reported) when any of it fails.
inline std::unique_ptr<gatewaysim::Gateway> ServeOneGateway(
    testkit::LogCapture& log, int64_t frameDelayMs, const std::vector<uint8_t>& terminals, uint8_t first,
    std::shared_ptr<testing::RecordingSink> sink = std::make_shared<testing::RecordingSink>()) {
  data::CanMap.Clear();
  data::CanSmartMap.Clear();
  setup::Config.EnableSendQueue = true;
  local::ConfigData cfg = *local::Config();
  cfg.UsbCan.FrameDelay = frameDelayMs;
  local::PublishConfig(cfg);
  RegisterTerminals(1, terminals);
  const int port = StartListeners(log, sink, {Gateway(1, 0)});
  EXPECT_GE(port, 0);
  if (port < 0) return nullptr;
  auto dialed = gatewaysim::Gateway::Connect("127.0.0.1", port, 0);
  EXPECT_TRUE(dialed.ok()) << dialed.ErrorText();
  if (!dialed.ok() || !log.WaitFor("】 已启动")) return nullptr;
  auto trip = dialed.value()->ProbeBaudrate(0, first, 1, std::chrono::seconds(2));
  EXPECT_TRUE(trip.ok() && trip.value().size() == 1);
  if (!trip.ok() || trip.value().size() != 1) return nullptr;
  return std::move(dialed.value());
}

// Connects from `from` to the port on 127.0.0.1, `reset` leaving with a reset (no TIME_WAIT
// on either side); `bytes` are written first. False (reported) when no connection was made.
inline bool DialAndLeave(const std::string& from, int port, bool reset = false, const std::vector<uint8_t>& bytes = {}) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in src{}, dst{};
  src.sin_family = dst.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &src.sin_addr);
  ::inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
  dst.sin_port = htons(static_cast<uint16_t>(port));
  if (reset) {
    const linger now{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  }
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) == 0;
  // A loaded dialer may see its connection accepted and already closed by the listener
  // before its connect returns: that is a connection made.
  const bool ok = bound && (::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) == 0 || errno == EPIPE ||
                            errno == ECONNRESET);
  if (!ok) std::fprintf(stderr, "%s %s: %s\n", from.c_str(), bound ? "connect" : "bind", std::strerror(errno));
  if (ok && !bytes.empty()) (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  ::close(fd);
  return ok;
}

}  // namespace vdr::can
