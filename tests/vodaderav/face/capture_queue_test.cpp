// The captures' own queue: arrival order, a few at a time, a bound past which a capture is
// dropped, and one line per flood.
#include "vodaderav/face/capture_queue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "tests/support/testsupport.h"

namespace vdr::face {
namespace {

SnapFaceImage Named(int n) {
  SnapFaceImage c;
  c.Name = std::to_string(n);
  return c;
}

// A processing that holds every capture until released.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int inside = 0, most = 0;
  std::vector<std::string> order;
  void Pass(const SnapFaceImage& c) {
    std::unique_lock lock(mu);
    order.push_back(c.Name);
    most = std::max(most, ++inside);
    cv.wait(lock, [&] { return open; });
    --inside;
  }
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

TEST(CaptureQueue, ArrivalOrderAFewAtATime) {
  Gate gate;
  CaptureQueue q(1, 16, [&](const SnapFaceImage& c) { gate.Pass(c); });
  for (int n = 0; n < 10; ++n) EXPECT_TRUE(q.Offer(Named(n)));
  gate.Open();
  q.WaitDone();
  EXPECT_EQ(gate.order, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
}

TEST(CaptureQueue, WorkersAreBounded) {
  Gate gate;
  CaptureQueue q(3, 16, [&](const SnapFaceImage& c) { gate.Pass(c); });
  for (int n = 0; n < 12; ++n) q.Offer(Named(n));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  gate.Open();
  q.WaitDone();
  EXPECT_EQ(gate.most, 3);
  EXPECT_EQ(gate.order.size(), 12u);
}

TEST(CaptureQueue, PastItsBoundACaptureIsDroppedAndTheFloodLoggedOnce) {
  testkit::LogCapture log;
  Gate gate;
  CaptureQueue q(1, 4, [&](const SnapFaceImage& c) { gate.Pass(c); });
  ASSERT_TRUE(q.Offer(Named(0)));
  while (true) {  // the worker holds the first; four more wait
    std::lock_guard lock(gate.mu);
    if (gate.inside == 1) break;
  }
  for (int n = 1; n <= 4; ++n) EXPECT_TRUE(q.Offer(Named(n)));
  for (int n = 5; n < 25; ++n) EXPECT_FALSE(q.Offer(Named(n)));
  EXPECT_EQ(log.Count("人脸抓拍队列已满 4，抓拍被丢弃"), 1);
  EXPECT_EQ(q.GetCounts().waiting, 4u);
  EXPECT_EQ(q.GetCounts().running, 1);
  EXPECT_EQ(q.GetCounts().dropped, 20u);
  gate.Open();
  q.WaitDone();
  // The flood's end is logged once the workers have drained the queue to half, with no
  // capture coming after it.
  EXPECT_EQ(log.Count("人脸抓拍队列回落，共丢弃 20 张抓拍"), 1);
  EXPECT_TRUE(q.Offer(Named(99)));
  q.WaitDone();
  EXPECT_EQ(log.Count("人脸抓拍队列回落"), 1);
  EXPECT_EQ(gate.order, (std::vector<std::string>{"0", "1", "2", "3", "4", "99"}));
  EXPECT_EQ(q.GetCounts().waiting, 0u);
  EXPECT_EQ(q.GetCounts().dropped, 20u);
}

TEST(CaptureQueue, ThePicturesWaitingAreBoundedInBytes) {
  Gate gate;
  CaptureQueue q(1, 64, [&](const SnapFaceImage& c) { gate.Pass(c); });
  auto big = [](int n) {
    SnapFaceImage c = Named(n);
    c.Data.CaptureInfo.FacePicture.assign(20 * 1024 * 1024, 'A');
    return c;
  };
  ASSERT_TRUE(q.Offer(big(0)));
  while (true) {
    std::lock_guard lock(gate.mu);
    if (gate.inside == 1) break;
  }
  for (int n = 1; n <= 3; ++n) EXPECT_TRUE(q.Offer(big(n)));  // 60 MiB waiting
  EXPECT_FALSE(q.Offer(big(4)));
  EXPECT_TRUE(q.Offer(Named(5)));  // a capture without a picture still fits
  gate.Open();
  q.WaitDone();
  EXPECT_EQ(gate.order, (std::vector<std::string>{"0", "1", "2", "3", "5"}));
}

TEST(CaptureQueue, AProcessingThatThrowsEndsOnlyItsCapture) {
  int done = 0;
  CaptureQueue q(1, 4, [&](const SnapFaceImage& c) {
    if (c.Name == "1") throw std::runtime_error("bad");
    ++done;
  });
  for (int n = 0; n < 3; ++n) q.Offer(Named(n));
  q.WaitDone();
  EXPECT_EQ(done, 2);
}

}  // namespace
}  // namespace vdr::face
