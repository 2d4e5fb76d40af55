// A log destination that takes nothing stops no route: over the real binary in test mode,
// with its standard output on a pipe that nobody reads, thousands of requests (each writing
// a request line, on the event loop or a worker) are answered while the pipe is full; once
// the pipe is read, the count of the lines dropped meanwhile comes as one line.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>

#include "tests/e2e/rest/rest_service.h"

using namespace vdr;
using namespace vdr::resttest;
using testkit::HttpDo;

namespace stalled_output_test {
namespace {

class StalledOutput : public RestService {
 protected:
  // A small buffer, so that 5,000 request lines pass it and the pipe's 64 KiB together.
  std::string ExtraConfig() const override { return R"(,"Log":{"BufferKiB":64})"; }

  void TearDown() override {
    if (fifo_ >= 0) ::close(fifo_);
  }

  // Starts the service with its standard output on a pipe that this test holds open and
  // reads only while it waits for the start.
  std::unique_ptr<testkit::Process> StartOnPipe() {
    const auto fifo = (dir.Path() / "out.fifo").string();
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fifo_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_GE(fifo_, 0);
    const auto script = (dir.Path() / "on_pipe.sh").string();
    std::ofstream(script) << "#!/bin/sh\nexec '" << testkit::BuiltProgram("vodaderav/vodaderav") << "' \"$@\" > '"
                          << fifo << "'\n";
    ::chmod(script.c_str(), 0755);
    auto p = Launch({"-debug"}, env, script);
    EXPECT_TRUE(ReadUntil("房间设备总数：5", std::chrono::seconds(20))) << read_;
    for (int k = 0; k < 200 && HttpDo("GET", port, "/version").status == 0; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return p;
  }

  // Reads the pipe until what was read holds `needle`.
  bool ReadUntil(const std::string& needle, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (read_.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fifo_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::read(fifo_, buf, sizeof buf);
      if (n > 0) read_.append(buf, static_cast<size_t>(n));
    }
    return read_.find(needle) != std::string::npos;
  }

  int fifo_ = -1;
  std::string read_;
};

int Occurrences(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST_F(StalledOutput, RequestsAreAnsweredWhileNobodyReadsStandardOutput) {
  auto p = StartOnPipe();
  ASSERT_FALSE(HasFailure());
  const std::string kDropped = "日志输出恢复写入 共丢弃";
  ASSERT_EQ(read_.find(kDropped), std::string::npos);
  // Nobody reads from here on. The version and 404 answer on the event loop, the terminal
  // list on a worker; every one writes a request line.
  constexpr int kThreads = 4, kEach = 1250;
  std::atomic<int> answered{0}, wrong{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < kThreads; ++t)
    clients.emplace_back([&, t] {
      for (int k = 0; k < kEach; ++k) {
        const int kind = (t + k) % 10;
        const auto r = kind == 0   ? HttpDo("GET", port, "/smart/get")
                       : kind == 1 ? HttpDo("GET", port, "/no-such-route")
                                   : HttpDo("GET", port, "/version");
        ++answered;
        if (r.status != (kind == 1 ? 404 : 200)) ++wrong;
      }
    });
  for (auto& c : clients) c.join();
  EXPECT_EQ(answered.load(), kThreads * kEach);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(HttpDo("GET", port, "/version").status, 200);
  EXPECT_TRUE(p->Running());

  // Read again: what the pipe and the buffer held, then the count of what they could not.
  ASSERT_TRUE(ReadUntil(kDropped, std::chrono::seconds(20))) << read_.substr(read_.size() > 2000 ? read_.size() - 2000 : 0);
  const auto at = read_.find(kDropped);
  const auto from = read_.rfind('\n', at) + 1;
  const std::string line = read_.substr(from, read_.find('\n', at) - from);
  EXPECT_NE(line.find("\twarn\t"), std::string::npos) << line;  // in the logger's own format
  const int dropped = std::atoi(line.c_str() + (at - from) + kDropped.size());
  const int written = Occurrences(read_, "[REST] 200 | GET /version\n");
  EXPECT_GT(dropped, 0) << line;
  EXPECT_GT(written, 0);
  EXPECT_LE(written + dropped, kThreads * kEach + 1 + 200);  // the start's probes counted too
  // Taking lines again, the pipe gets every new line.
  EXPECT_EQ(HttpDo("GET", port, "/after-the-stall?x=1").status, 404);
  EXPECT_TRUE(ReadUntil("[REST] 404 | GET /after-the-stall\n", std::chrono::seconds(5)));
  EXPECT_EQ(Occurrences(read_, kDropped), 1);
}

}  // namespace
}  // namespace stalled_output_test
