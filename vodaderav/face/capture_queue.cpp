/*
 * Holds captures in a bounded queue and runs the given processing on a fixed set of worker
 * threads. Offer either queues a capture and wakes one worker, or counts it as dropped; Work takes
 * from the front and processes outside the lock. One mutex guards the queue, its byte total, the
 * drop episode and the counters. The process-wide queue is built on first use, and its counts are
 * published without building it.
 */
#include "vodaderav/face/capture_queue.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "pkg/setup/setup.h"
#include "qellib/common/expvar/expvar.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/nodestroy/nodestroy.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/tools/query/drop_episode.h"

namespace vdr::face {

struct CaptureQueue::State {
  State(int limit, Process p) : episode(static_cast<size_t>(limit)), limit(limit), process(std::move(p)) {}
  std::mutex mu;
  std::condition_variable wake;     // a capture queued, or stopping
  std::condition_variable settled;  // nothing waiting and nothing running
  std::deque<SnapFaceImage> waiting;
  std::size_t waiting_bytes = 0;  // of the waiting captures' pictures
  query::DropEpisode episode;
  const int limit;
  int running = 0;
  uint64_t dropped = 0;
  bool stopping = false;
  Process process;
  std::vector<std::thread> workers;

  void Work() {
    std::unique_lock lock(mu);
    while (true) {
      wake.wait(lock, [&] { return stopping || !waiting.empty(); });
      if (stopping) return;
      SnapFaceImage capture = std::move(waiting.front());
      waiting.pop_front();
      // Subtracts exactly what Offer added, as the picture is unchanged while it waits.
      waiting_bytes -= capture.Data.CaptureInfo.FacePicture.size();
      if (const uint64_t ended = episode.Drained(waiting.size()); ended != 0)
        qellog::Infof("人脸抓拍队列回落，共丢弃 %d 张抓拍", ended);
      // Counted under the same lock as the removal, so WaitDone cannot see an idle queue between
      // the two.
      ++running;
      lock.unlock();
      // An exception leaving the thread function would terminate the process, and would also skip
      // the decrement that WaitDone depends on.
      try {
        process(capture);
      } catch (const std::exception& e) {
        qellog::Error(std::string("人脸抓拍处理异常：") + e.what());
      } catch (...) {
        qellog::Error("人脸抓拍处理异常");
      }
      lock.lock();
      --running;
      if (running == 0 && waiting.empty()) settled.notify_all();
    }
  }
};

CaptureQueue::CaptureQueue(int workers, int limit, Process process)
    : st_(new State(limit < 1 ? 1 : limit, std::move(process))) {
  // At least one worker is started even for zero or a negative number. Captures leave in arrival
  // order, but with several workers they may finish in another.
  for (int i = 0; i < (workers < 1 ? 1 : workers); ++i) st_->workers.emplace_back([s = st_] { s->Work(); });
}

// Captures being processed are finished, while those still waiting are discarded, because Work
// checks stopping first. The state is deleted only after every worker has been joined.
CaptureQueue::~CaptureQueue() {
  {
    std::lock_guard lock(st_->mu);
    st_->stopping = true;
  }
  st_->wake.notify_all();
  for (auto& t : st_->workers) t.join();
  delete st_;
}

bool CaptureQueue::Offer(SnapFaceImage capture) {
  std::unique_lock lock(st_->mu);
  // Measured before the move below; this is the length of the Base64 text, not of the decoded
  // picture.
  const std::size_t bytes = capture.Data.CaptureInfo.FacePicture.size();
  // Past the bytes the queue counts as full, whatever its length.
  const bool heavy = st_->waiting_bytes + bytes > kMaxWaitingBytes;
  // With 60 MiB waiting, a 5 MiB picture passes the 64 MiB bound, so the episode is given the full
  // limit as length even if few captures wait. A single picture above the bound is heavy even when
  // the queue is empty.
  const auto a = st_->episode.Offer(heavy ? static_cast<std::size_t>(st_->limit) : st_->waiting.size());
  if (a.started) qellog::Infof("人脸抓拍队列已满 %d，抓拍被丢弃", st_->limit);
  if (a.ended != 0) qellog::Infof("人脸抓拍队列回落，共丢弃 %d 张抓拍", a.ended);
  if (!a.take) {
    ++st_->dropped;
    return false;
  }
  st_->waiting_bytes += bytes;
  st_->waiting.push_back(std::move(capture));
  lock.unlock();
  st_->wake.notify_one();
  return true;
}

CaptureQueue::Counts CaptureQueue::GetCounts() const {
  std::lock_guard lock(st_->mu);
  // All three are read under one lock, so they belong to the same moment.
  return {st_->waiting.size(), st_->running, st_->dropped};
}

void CaptureQueue::WaitDone() const {
  std::unique_lock lock(st_->mu);
  st_->settled.wait(lock, [&] { return st_->running == 0 && st_->waiting.empty(); });
}

namespace {

// Made on the first capture, after the configuration is loaded; never destroyed, since
// its workers may still run while the process exits.
std::atomic<CaptureQueue*> g_captures{nullptr};
CaptureQueue& Captures() {
  using R = setup::RestSection;
  // The static makes construction happen once even with concurrent first callers; the pointer is
  // also stored in g_captures for readers that must not create the queue.
  static CaptureQueue* q = g_captures = new CaptureQueue(
      static_cast<int>(R::Or(setup::Config.Rest.FaceWorkers, R::kFaceWorkers)),
      static_cast<int>(R::Or(setup::Config.Rest.FaceQueue, R::kFaceQueue)),
      [](const SnapFaceImage& c) { FaceImageService{}.AddClientFaceImage(c); });
  return *q;
}

}  // namespace

bool OfferCapture(SnapFaceImage capture) { return Captures().Offer(std::move(capture)); }
void WaitCapturesDone() { Captures().WaitDone(); }

void PublishCaptureCounts() {
  (void)expvar::Publish("FaceCaptures", std::make_shared<expvar::Func>([] {
    // Reads the pointer instead of calling Captures(), so looking at the counts never starts
    // workers; before the first use it is null and zeros are shown.
    const CaptureQueue* q = g_captures.load();
    const CaptureQueue::Counts c = q != nullptr ? q->GetCounts() : CaptureQueue::Counts{};
    return gofmt::Sprintf("{\"waiting\":%d,\"running\":%d,\"dropped\":%d}", c.waiting, c.running, c.dropped);
  }));
}

}  // namespace vdr::face
