// A hanging peer holds only its own share of the REST server: over the real binary, face
// captures and cloud-bound routes wait on peers that accept and never answer, while the
// local routes (the version, the turnstile's status, the terminal list) keep answering at
// once and every capture is answered at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "tests/e2e/rest/rest_service.h"
#include "tests/e2e/rest_load/local_probe.h"
#include "tools/camerasim/camerasim.h"

using namespace vdr;
using namespace vdr::resttest;
using testkit::HttpDo;
using Clock = std::chrono::steady_clock;

namespace {

// A peer that accepts every connection and never answers.
class HangingPeer {
 public:
  HangingPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 512);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) continue;
        std::lock_guard lock(mu_);
        held_.push_back(c);
      }
    });
  }
  ~HangingPeer() {
    stop_ = true;
    thread_.join();
    for (int c : held_) ::close(c);
    ::close(fd_);
  }
  std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int Accepted() const {
    std::lock_guard lock(mu_);
    return static_cast<int>(held_.size());
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<int> held_;  // under mu_: the accept thread adds, the test counts
  std::thread thread_;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The local routes asked while the peers hang.
loadtest::LocalProbe Probe(int port) {
  return loadtest::LocalProbe(port, {"/version", "/api/GateService/SwipeCard?method=GetStatus", "/smart/get"});
}

int Occurrences(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

class HangingPeers : public RestService {
 protected:
  std::string ExtraConfig() const override {
    return ",\"Url\":{\"SmartReceptionUrl\":\"" + reception.BaseURL() + "/smart-reception-service\"}";
  }
  HangingPeer reception;
};

TEST_F(HangingPeers, FaceCapturesAreAnsweredAtOnceAndLocalRoutesStayQuick) {
  dir.WriteFile("deployment.json", "{\"ReceptionServer\":\"" + reception.BaseURL() + "/smart-reception-service\"}");
  auto p = Start();
  auto cam = camerasim::Camera::Start();
  ASSERT_TRUE(cam.ok());
  const auto& camera = *cam.value();
  camerasim::Capture capture;
  capture.picture = std::string("\xFF\xD8\xFF\xE0", 4) + "guest" + "\xFF\xD9";

  std::mutex mu;
  std::vector<double> answers;
  int wrong = 0;
  auto push = [&] {
    const auto start = Clock::now();
    const auto r = camera.Push(port, capture);
    const double ms = Ms(Clock::now() - start);
    std::lock_guard lock(mu);
    answers.push_back(ms);
    wrong += r.status != 200 || r.body != "\"\"";
  };

  auto probe = Probe(port);
  // 40 captures at once, then a camera posting three a second for 30 s.
  std::vector<std::thread> pushers;
  for (int i = 0; i < 40; ++i) pushers.emplace_back(push);
  for (int i = 0; i < 90; ++i) {
    pushers.emplace_back(push);
    std::this_thread::sleep_for(std::chrono::milliseconds(333));
  }
  for (auto& t : pushers) t.join();
  probe.Expect("captures");

  EXPECT_EQ(wrong, 0);
  ASSERT_EQ(answers.size(), 130u);
  std::sort(answers.begin(), answers.end());
  std::printf("captures answered: p50 %.1f ms, worst %.1f ms\n", answers[answers.size() / 2], answers.back());
  EXPECT_LT(answers.back(), 1000.0);
  // The queue filled behind its hanging workers: the drop logged once, not per capture.
  EXPECT_GT(reception.Accepted(), 0);
  EXPECT_EQ(Occurrences(p->Stdout(), "人脸抓拍队列已满 64，抓拍被丢弃"), 1) << p->Stdout().substr(0, 4000);
}

TEST_F(HangingPeers, SlowCloudBoundRequestsLeaveLocalRoutesAnswering) {
  cloud.Hang("POST", "/api/k7/operating");
  auto p = Start();
  auto probe = Probe(port);
  std::atomic<int> busy{0}, other{0};
  std::vector<std::thread> lockers;
  for (int i = 0; i < 300; ++i) {
    lockers.emplace_back([&] {
      const auto r = HttpDo("GET", port, "/qel-service/cabinet-lock/open?cabinetCardID=L003&passWord=1");
      if (r.status == 503 && r.body == "{\"code\":503,\"data\":\"服务繁忙，请稍后再试\",\"msg\":\"fail\"}") ++busy;
      else ++other;
    });
  }
  // The refusals come at once; the requests in this host's half of the share wait on the
  // cloud.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (busy < 296 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  probe.Expect("cloud-bound");
  EXPECT_EQ(busy.load(), 296);
  EXPECT_EQ(Occurrences(p->Stdout(), "云端调用已满：reception 来自 127.0.0.1 同时 4 个，该来源新请求答 503"), 1);
  cloud.ClearScripts();
  for (auto& t : lockers) t.join();
  EXPECT_EQ(busy + other, 300);
}

}  // namespace
