// The face captures' own queue: a capture is answered at once and processed later, in
// arrival order, by a few workers of its own (Rest.FaceWorkers), so that a slow
// smart-reception service holds only these workers and never the REST server's.
//
// At most Rest.FaceQueue captures wait for a worker, holding at most 64 MiB of pictures; a
// capture offered past either is dropped (nothing of it is written or sent). A flood is
// logged once when it starts, "人脸抓拍队列已满 %d，抓拍被丢弃", and once when a worker has
// drained the queue to half, "人脸抓拍队列回落，共丢弃 %d 张抓拍", whether or not another
// capture comes. The process's queue publishes its counts in /debug/vars as "FaceCaptures":
// {"waiting":n,"running":n,"dropped":n}, dropped counting every capture dropped since start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "vodaderav/face/face.h"

namespace vdr::face {

inline constexpr std::size_t kMaxWaitingBytes = 64 * 1024 * 1024;

// Queues `capture` for AddClientFaceImage; false when it was dropped.
bool OfferCapture(SnapFaceImage capture);
// Blocks until no capture is waiting or being processed (tests).
void WaitCapturesDone();
// Publishes the process queue's counts ("FaceCaptures", zeros before the first capture).
void PublishCaptureCounts();

// The queue itself, with the processing given (tests; the process uses OfferCapture).
class CaptureQueue {
 public:
  using Process = std::function<void(const SnapFaceImage&)>;
  CaptureQueue(int workers, int limit, Process process);
  ~CaptureQueue();
  CaptureQueue(const CaptureQueue&) = delete;
  CaptureQueue& operator=(const CaptureQueue&) = delete;

  bool Offer(SnapFaceImage capture);
  void WaitDone() const;

  struct Counts {
    std::size_t waiting = 0;
    int running = 0;
    uint64_t dropped = 0;  // since the queue was made
  };
  Counts GetCounts() const;

 private:
  struct State;
  State* st_;
};

}  // namespace vdr::face
