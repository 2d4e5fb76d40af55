// A cloud call made from a request holds only its peer's share, wherever the handler makes
// it: over the real binary, with every cloud route hanging, every route of the route table
// is asked once and each one that reaches the cloud is then asked many times at once; the
// local routes keep answering 200 throughout. Hanging locker opens refuse neither the
// locker check (local) nor a turnstile swipe (a caller of its own).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "pkg/setup/setup.h"
#include "tests/e2e/rest/rest_service.h"
#include "tests/e2e/rest_load/local_probe.h"
#include "vodaderav/routers/routers.h"

using namespace vdr;
using namespace vdr::resttest;
using testkit::HttpDo;
using Clock = std::chrono::steady_clock;

namespace cloud_calls_test {
namespace {

int Occurrences(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Requests written at once on connections of their own from the address `from`; their
// answers read as they come.
class Burst {
 public:
  Burst(int port, const std::string& request, int n, const char* from = "127.0.0.1") {
    for (int i = 0; i < n; ++i) {
      const int fd = testkit::DialFrom(from, port);
      if (fd < 0) continue;
      if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        continue;
      }
      ::fcntl(fd, F_SETFL, O_NONBLOCK);
      open_.push_back({fd, {}});
    }
  }
  ~Burst() {
    for (auto& c : open_) ::close(c.fd);
  }
  // Reads until every connection has been answered and closed, at most `wait_for_rest`
  // after the answers stop coming while `held` or fewer are still open.
  void Collect(std::size_t held, std::chrono::milliseconds wait_for_rest) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    auto quiet_since = Clock::now();
    while (!open_.empty() && Clock::now() < deadline) {
      if (open_.size() <= held && Clock::now() - quiet_since > wait_for_rest) break;
      std::vector<pollfd> fds;
      for (auto& c : open_) fds.push_back({c.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      for (std::size_t k = open_.size(); k-- > 0;) {
        if (fds[k].revents == 0) continue;
        char buf[4096];
        const ssize_t r = ::recv(open_[k].fd, buf, sizeof buf, 0);
        if (r > 0) {
          open_[k].bytes.append(buf, static_cast<std::size_t>(r));
          continue;
        }
        if (r < 0 && errno == EAGAIN) continue;
        answers_.push_back(std::move(open_[k].bytes));
        ::close(open_[k].fd);
        open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(k));
        quiet_since = Clock::now();
      }
    }
  }
  std::size_t Unanswered() const { return open_.size(); }
  const std::vector<std::string>& Answers() const { return answers_; }

 private:
  struct Conn {
    int fd;
    std::string bytes;
  };
  std::vector<Conn> open_;
  std::vector<std::string> answers_;
};

int Status(const std::string& reply) { return reply.size() > 12 ? std::atoi(reply.c_str() + 9) : 0; }
std::string Body(const std::string& reply) {
  const auto end = reply.find("\r\n\r\n");
  return end == std::string::npos ? "" : reply.substr(end + 4);
}

std::string Request(const std::string& method, const std::string& target, const std::string& body) {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: application/json\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A request for a row of the route table: path values "5", a query that the locker and
// turnstile routes take, a body that the per-terminal settings take.
std::string Target(const routers::Engine::Row& row) {
  std::string path;
  for (const auto& seg : row.segments) {
    path += "/";
    if (seg == ":lingID") path += "A0B1C2";  // the demo venue's bell
    else if (!seg.empty() && seg[0] == ':') path += "5";
    else if (!seg.empty() && seg[0] == '*') path += "x.jpg";
    else path += seg;
  }
  return (path.empty() ? "/" : path) +
         "?cabinetCardID=L003&passWord=1&method=SearchCardAcs&Card=00a1b2c3d6&Reader=0&Serial=1&address=5&key=";
}
std::string BodyFor(const routers::Engine::Row& row, const std::map<std::string, std::string>& bodies) {
  if (row.method == "GET" || row.method == "HEAD" || row.method == "DELETE") return "";
  if (auto it = bodies.find(row.pattern); it != bodies.end()) return it->second;
  if (row.pattern.ends_with("/batch")) return R"([{"address":5}])";
  return R"({"address":5})";
}

class CloudHanging : public RestService {
 protected:
  // Every route of every cloud service the fake cloud serves is read and never answered.
  void HangEverything() {
    for (const char* method : {"GET", "POST", "PUT", "DELETE"}) cloud.Hang(method, "/*");
  }
};

TEST_F(CloudHanging, EveryCloudReachingRouteHoldsOnlyItsPeersShare) {
  routers::InitRouter(false);
  auto p = Start();
  // A setting is posted back as its route reads it.
  auto dataOf = [&](const std::string& target) {
    const auto r = HttpDo("GET", port, target);
    const auto from = r.body.find("\"data\":"), to = r.body.rfind(",\"msg\"");
    return r.status == 200 && from != std::string::npos && to != std::string::npos && to > from + 7
               ? r.body.substr(from + 7, to - from - 7)
               : std::string();
  };
  std::map<std::string, std::string> bodies = {
      {"/irc-code", R"({"ircEnable":true,"ircCode":1,"address":5})"},
      {"/fog-glass", R"({"switchIndex":1,"address":5})"},
      {"/bluetooth-module", R"({"address":5,"enable":true,"mac":"AA:BB:CC:DD:EE:FF"})"},
      {"/rcc-call", R"({"lingID":"A0B1C2","roomID":"","locRemark":"V02"})"},
      {"/can-config", dataOf("/can-config/get")},
      {"/center-console/model/sort", dataOf("/center-console/model")},
  };
  // Terminal 5's settings exist, so that their deletes reach the cloud too.
  for (const char* setting : {"/irc-code", "/fog-glass", "/bluetooth-module"})
    EXPECT_EQ(HttpDo("POST", port, setting, bodies[setting]).status, 200) << setting;
  std::vector<const routers::Engine::Row*> rows;
  for (const auto& row : routers::Api().Rows()) {
    if (row.method == "POST" && !bodies.count(row.pattern) && routers::Api().Match("GET", row.pattern))
      if (auto d = dataOf(row.pattern); d.starts_with("{")) bodies[row.pattern] = d;
    rows.push_back(&row);
  }
  // The routes that hold terminals or the whole shop in a sync go last: they would refuse
  // the terminal routes after them.
  std::stable_partition(rows.begin(), rows.end(), [](const auto* row) {
    return row->pattern != "/data/sync" && row->pattern != "/smart/config/sync" && row->pattern != "/can/reset";
  });
  HangEverything();
  loadtest::LocalProbe probe(port, {"/version", "/api/GateService/SwipeCard?method=GetStatus"});
  constexpr int kAtOnce = 250;
  const std::size_t share = setup::RestSection::kCloudCalls;
  std::vector<std::string> reaching;
  std::vector<std::unique_ptr<Burst>> heldBursts;
  std::size_t held = 0;
  const std::string kBusy = "{\"code\":503,\"data\":\"服务繁忙，请稍后再试\",\"msg\":\"fail\"}";
  for (const auto* rowp : rows) {
    const auto& row = *rowp;
    if (row.method == "HEAD") continue;
    const std::string request = Request(row.method, Target(row), BodyFor(row, bodies));
    const auto before = cloud.Requests().size();
    auto one = std::make_unique<Burst>(port, request, 1);
    // A route reaches the cloud when the fake cloud reads a request of it, or when it is
    // refused busy (a peer's share already in use).
    for (int k = 0; k < 40 && cloud.Requests().size() == before && one->Unanswered() > 0; ++k)
      one->Collect(1, std::chrono::milliseconds(10));
    const bool refused = !one->Answers().empty() && Body(one->Answers()[0]) == kBusy;
    if (cloud.Requests().size() == before && !refused) continue;
    reaching.push_back(row.method + " " + row.pattern);
    held += one->Unanswered();
    const auto start = Clock::now();
    auto many = std::make_unique<Burst>(port, request, kAtOnce);
    many->Collect(share, std::chrono::milliseconds(300));
    int busy = 0;
    for (const auto& a : many->Answers()) busy += Status(a) == 503 && Body(a) == kBusy;
    std::printf("%s %s: %d of %d busy, %zu held, %.0f ms\n", row.method.c_str(), row.pattern.c_str(), busy, kAtOnce,
                many->Unanswered(), Ms(Clock::now() - start));
    // At most the peer's share waits on it; the others are answered at once.
    EXPECT_LE(many->Unanswered(), share) << row.method << " " << row.pattern;
    held += many->Unanswered();
    heldBursts.push_back(std::move(one));
    heldBursts.push_back(std::move(many));
  }
  probe.Expect("every cloud-reaching route");
  std::printf("%zu routes reach the cloud, %zu requests held by hanging peers\n", reaching.size(), held);
  // Every request-made call holds a place of the total across peers.
  EXPECT_LE(held, static_cast<std::size_t>(setup::RestSection::kCloudCallsTotal));
  const std::set<std::string> got(reaching.begin(), reaching.end());
  for (const char* route : {"GET /qel-service/cabinet-lock/open", "GET /api/GateService/SwipeCard",
                            "POST /smart/door-card-config", "POST /smart/human-config", "POST /irc-code",
                            "POST /fog-glass", "POST /can-config", "POST /rcc-call", "DELETE /rcc-call/del/:lingID",
                            "POST /data/upload", "DELETE /irc-code/del/:address", "DELETE /fog-glass/del/:address",
                            "DELETE /bluetooth-module/del/:address", "POST /room-state/lamp-color-config"})
    EXPECT_TRUE(got.count(route)) << route;
  // A route that reaches no peer is not among them.
  EXPECT_FALSE(got.count("GET /qel-service/cabinet-lock/check"));
  EXPECT_FALSE(got.count("GET /version"));
}

const char* const kLockerOpen = "/qel-service/cabinet-lock/open?cabinetCardID=L003&passWord=1";

// Waits (up to 5 s) until the fake cloud has read `n` locker operations; gives the count.
int WaitOperations(const fakecloud::FakeCloud& cloud, int n) {
  for (int k = 0; k < 500 && cloud.Count("POST", "/api/k7/operating") < n; ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return cloud.Count("POST", "/api/k7/operating");
}

TEST_F(CloudHanging, HangingLockerOpensRefuseNeitherTheCheckNorASwipe) {
  auto p = Start();
  cloud.Hang("POST", "/api/k7/operating");
  const std::string open = Request("GET", kLockerOpen, "");
  // Two hosts, each holding its half of the reception's share.
  Burst lockers(port, open, 4, "127.0.0.2"), more(port, open, 4, "127.0.0.3");
  ASSERT_EQ(WaitOperations(cloud, 8), 8);
  // The ninth open is refused at once: the lockers' share is in use.
  auto ninth = HttpDo("GET", port, kLockerOpen);
  EXPECT_EQ(ninth.status, 503);
  // The check reads local data only.
  auto check = HttpDo("GET", port, "/qel-service/cabinet-lock/check?cabinetCardID=L003");
  EXPECT_EQ(check.status, 200);
  EXPECT_NE(check.body.find("\"cabinetLockCardId\":\"L003\""), std::string::npos) << check.body;
  // A floor manager's card opens the turnstile without asking the cloud.
  auto manager = HttpDo("GET", port, "/api/GateService/SwipeCard?method=SearchCardAcs&Card=0022220001&Reader=0");
  EXPECT_EQ(manager.status, 200);
  EXPECT_NE(manager.body.find("\"0\""), std::string::npos) << manager.body;
  // A wristband's swipe asks the hanging cloud on a share of its own: it is not refused.
  Burst swipe(port, Request("GET", "/api/GateService/SwipeCard?method=SearchCardAcs&Card=00a1b2c3d6&Reader=0", ""), 1);
  EXPECT_EQ(WaitOperations(cloud, 9), 9);
  swipe.Collect(1, std::chrono::milliseconds(200));
  EXPECT_EQ(swipe.Unanswered(), 1u);
  // The face queue's counts are published.
  auto vars = testkit::HttpGet(browser, "/debug/vars");
  EXPECT_NE(vars.body.find("\"FaceCaptures\": {\"waiting\":0,\"running\":0,\"dropped\":0}"), std::string::npos)
      << vars.body.substr(0, 2000);
  EXPECT_EQ(Occurrences(p->Stdout(), "云端调用已满：reception 同时 8 个，新请求答 503"), 1);
}

TEST_F(CloudHanging, AHostFloodingLockerOpensLeavesRoomForAnotherHosts) {
  auto p = Start();
  cloud.Hang("POST", "/api/k7/operating");
  const std::string open = Request("GET", kLockerOpen, "");
  const std::string kBusy = "{\"code\":503,\"data\":\"服务繁忙，请稍后再试\",\"msg\":\"fail\"}";
  const int part = setup::RestSection::kCloudCalls / 2;
  // One host floods the lockers: half the reception's share waits on the cloud, the rest of
  // its opens are answered busy at once.
  Burst flood(port, open, 200, "127.0.0.2");
  ASSERT_EQ(WaitOperations(cloud, part), part);
  flood.Collect(static_cast<std::size_t>(part), std::chrono::milliseconds(300));
  EXPECT_EQ(flood.Unanswered(), static_cast<std::size_t>(part));
  for (const auto& a : flood.Answers()) EXPECT_EQ(Body(a), kBusy) << a;
  // While it keeps flooding, another host's opens reach the cloud.
  Burst again(port, open, 50, "127.0.0.2");
  Burst other(port, open, 1, "127.0.0.3");
  EXPECT_EQ(WaitOperations(cloud, part + 1), part + 1);
  again.Collect(0, std::chrono::milliseconds(300));
  other.Collect(1, std::chrono::milliseconds(300));
  EXPECT_EQ(other.Unanswered(), 1u);  // held by the cloud, not refused
  EXPECT_EQ(again.Unanswered(), 0u);
  Burst second(port, open, 1, "127.0.0.3");
  EXPECT_EQ(WaitOperations(cloud, part + 2), part + 2);
  EXPECT_EQ(cloud.Count("POST", "/api/k7/operating"), part + 2);
  EXPECT_EQ(Occurrences(p->Stdout(), "云端调用已满：reception 来自 127.0.0.2 同时 4 个，该来源新请求答 503"), 1);
  EXPECT_EQ(Occurrences(p->Stdout(), "云端调用已满：reception 同时"), 0);
}

}  // namespace
}  // namespace cloud_calls_test
