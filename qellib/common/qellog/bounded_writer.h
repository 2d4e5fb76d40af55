// Lines handed from any thread to a destination that may stop taking them (standard output
// on a pipe nobody reads, a log file on a stalled disk), without the thread that hands them
// over ever waiting for it (internal to the logger).
//
// The lines queue in a buffer of at most Limit() bytes (a line costs its text and
// kEntryCost) that a writer thread of its own drains into the sink, in the order they were
// put. A line that finds the buffer full is dropped and counted; once the sink takes lines
// again and the buffer is back at half, the count is written as one line (the notice), so
// that a stall is told once, with what it cost. A line that must be written (a fatal line)
// is queued whatever the bound, and its writer can wait until the sink has taken it.
//
// Waits here are on the real clock: they bound a system call, not a pause of the service.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qellib/common/clock/clock.h"
#include "qellib/common/qellog/qellog.h"

namespace vdr::qellog {

// One line: its time and level (a day's file is picked by the time, a fatal line is always
// written) and its text without the final line feed.
struct Entry {
  clock::TimePoint time;
  Level level = Level::Info;
  std::string text;
};

// Where the writer thread puts the lines; only that thread calls it, so it may block.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void Write(const Entry& e) = 0;
  // After each run of lines taken from the buffer.
  virtual void Flush() {}
};

class BoundedWriter {
 public:
  static constexpr size_t kEntryCost = 64;  // what a queued line costs besides its text
  // The notice's line for `dropped` lines dropped.
  using Notice = std::function<Entry(uint64_t dropped)>;

  BoundedWriter(std::shared_ptr<LineSink> sink, size_t limit, Notice notice);
  // Writes what is queued, then ends the thread; a sink that never takes lines again holds
  // it for ever (the process-wide writers are never destroyed).
  ~BoundedWriter();
  BoundedWriter(const BoundedWriter&) = delete;
  BoundedWriter& operator=(const BoundedWriter&) = delete;

  void SetLimit(size_t bytes) { limit_.store(bytes); }
  size_t Limit() const { return limit_.load(); }

  // Queues `e`; false when the buffer is full and the line is dropped. Never waits for the
  // sink.
  bool Put(Entry e);
  // Queues `e` whatever the bound and waits until the sink has taken it, at most `wait`;
  // false when the time ran out first.
  bool PutAndWait(Entry e, std::chrono::milliseconds wait);
  // Waits until every line queued before the call has been written, at most `wait`.
  bool Flush(std::chrono::milliseconds wait);

 private:
  bool Queue(Entry e, bool must);  // under mu_
  void Run();
  void WriteRun(std::vector<Entry>& run);

  const std::shared_ptr<LineSink> sink_;
  const Notice notice_;
  std::atomic<size_t> limit_;
  std::mutex mu_;
  std::condition_variable wake_, written_cv_;
  std::vector<Entry> queue_;
  size_t queued_bytes_ = 0;   // of the queue and of the run being written
  uint64_t accepted_ = 0;     // lines queued so far
  uint64_t written_ = 0;      // of those, lines the sink has taken
  uint64_t dropped_ = 0;      // lines dropped and not yet told
  bool stop_ = false;
  bool threaded_ = false;     // without a thread (none could be started) lines are written at once
  std::mutex sink_mu_;        // the sink's writer when there is no thread
  std::thread thread_;
};

}  // namespace vdr::qellog
