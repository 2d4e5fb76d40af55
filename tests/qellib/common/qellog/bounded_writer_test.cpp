// The buffer between the threads that log and a destination that stops taking lines: those
// who put lines never wait, the buffer holds at most its bound, lines past it are counted
// and the count is told in one line once the destination takes lines again; a line that
// must be written passes the bound and can be waited for.
#include "qellib/common/qellog/bounded_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vdr::qellog {
namespace {

using namespace std::chrono_literals;

// A destination that takes nothing until opened: its first write waits there.
class StuckSink final : public LineSink {
 public:
  void Write(const Entry& e) override {
    std::unique_lock lk(mu_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lk, [this] { return open_; });
    lines_.push_back(e.text);
  }
  void Flush() override { ++flushes_; }
  void WaitUntilEntered() {
    std::unique_lock lk(mu_);
    ASSERT_TRUE(changed_.wait_for(lk, 10s, [this] { return entered_; }));
  }
  void Open() {
    std::lock_guard lk(mu_);
    open_ = true;
    changed_.notify_all();
  }
  std::vector<std::string> Lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }
  std::atomic<int> flushes_{0};

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool entered_ = false, open_ = false;
  std::vector<std::string> lines_;
};

Entry Line(const std::string& text, Level level = Level::Info) { return {clock::Now(), level, text}; }

BoundedWriter::Notice CountLine() {
  return [](uint64_t dropped) { return Line("dropped " + std::to_string(dropped), Level::Warn); };
}

TEST(BoundedWriter, AStuckSinkDropsLinesPastTheBoundAndTellsTheirCountOnceItTakesLines) {
  auto sink = std::make_shared<StuckSink>();
  const std::string text(100, 'x');
  constexpr size_t kRoom = 10;  // lines of `text` the buffer holds
  BoundedWriter w(sink, kRoom * (text.size() + BoundedWriter::kEntryCost), CountLine());
  ASSERT_TRUE(w.Put(Line("first " + text.substr(6))));
  sink->WaitUntilEntered();  // the writer thread is stuck with it, and it still counts
  int taken = 0;
  for (int k = 0; k < 50; ++k) taken += w.Put(Line(std::to_string(k) + text.substr(std::to_string(k).size())));
  EXPECT_EQ(taken, static_cast<int>(kRoom) - 1);
  // A line that must be written passes the bound; its writer waits a bounded time only.
  EXPECT_FALSE(w.PutAndWait(Line("fatal", Level::Fatal), 50ms));
  EXPECT_FALSE(w.Flush(20ms));
  EXPECT_TRUE(sink->Lines().empty());

  sink->Open();
  ASSERT_TRUE(w.Flush(10s));
  auto lines = sink->Lines();
  ASSERT_EQ(lines.size(), kRoom + 1u + 1u) << "the first, those taken, the fatal line, the count";
  EXPECT_EQ(lines[0].substr(0, 6), "first ");
  for (size_t k = 1; k < kRoom; ++k) EXPECT_EQ(lines[k].substr(0, 2), std::to_string(k - 1) + "x") << k;
  EXPECT_EQ(lines[kRoom], "fatal");
  EXPECT_EQ(lines[kRoom + 1], "dropped 41");

  // Taking lines again, nothing more is dropped or told.
  for (int k = 0; k < 5; ++k) EXPECT_TRUE(w.Put(Line("again")));
  ASSERT_TRUE(w.Flush(10s));
  lines = sink->Lines();
  EXPECT_EQ(lines.size(), kRoom + 2u + 5u);
  EXPECT_EQ(lines.back(), "again");
  EXPECT_GE(sink->flushes_.load(), 2);
}

TEST(BoundedWriter, ManyThreadsNeverWaitAndEveryLineIsWrittenOrCounted) {
  auto sink = std::make_shared<StuckSink>();
  constexpr size_t kLimit = 64 * 1024;
  BoundedWriter w(sink, kLimit, CountLine());
  ASSERT_TRUE(w.Put(Line("stuck")));
  sink->WaitUntilEntered();
  constexpr int kThreads = 4, kEach = 2000;
  std::atomic<int> taken{0};
  std::vector<std::thread> loggers;
  for (int t = 0; t < kThreads; ++t)
    loggers.emplace_back([&, t] {
      for (int k = 0; k < kEach; ++k) taken += w.Put(Line("t" + std::to_string(t) + " line " + std::to_string(k)));
    });
  for (auto& t : loggers) t.join();  // all of them returned with the sink stuck
  const int dropped = kThreads * kEach - taken.load();
  EXPECT_GT(dropped, 0);
  EXPECT_LE(static_cast<size_t>(taken.load() + 1) * BoundedWriter::kEntryCost, kLimit);

  sink->Open();
  ASSERT_TRUE(w.Flush(10s));
  const auto lines = sink->Lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(taken.load()) + 2u);
  EXPECT_EQ(lines.back(), "dropped " + std::to_string(dropped));
  // Each thread's lines come in the order it put them.
  std::vector<int> last(kThreads, -1);
  for (size_t k = 1; k + 1 < lines.size(); ++k) {
    const int t = lines[k][1] - '0';
    const int n = std::stoi(lines[k].substr(lines[k].rfind(' ') + 1));
    EXPECT_GT(n, last[t]) << lines[k];
    last[t] = n;
  }
}

}  // namespace
}  // namespace vdr::qellog
