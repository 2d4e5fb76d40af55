#include "qellib/common/qellog/bounded_writer.h"

#include <system_error>
#include <utility>

namespace vdr::qellog {

BoundedWriter::BoundedWriter(std::shared_ptr<LineSink> sink, size_t limit, Notice notice)
    : sink_(std::move(sink)), notice_(std::move(notice)), limit_(limit) {
  try {
    thread_ = std::thread([this] { Run(); });
    threaded_ = true;
  } catch (const std::system_error&) {
    // No thread to be had: every line is written by the thread that logs it, as before.
  }
}

BoundedWriter::~BoundedWriter() {
  if (!threaded_) return;
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

bool BoundedWriter::Queue(Entry e, bool must) {
  const size_t cost = e.text.size() + kEntryCost;
  if (!must && queued_bytes_ + cost > limit_.load()) {
    ++dropped_;
    return false;
  }
  queued_bytes_ += cost;
  ++accepted_;
  const bool was_empty = queue_.empty();
  queue_.push_back(std::move(e));
  if (was_empty) wake_.notify_one();
  return true;
}

bool BoundedWriter::Put(Entry e) {
  if (!threaded_) {
    std::lock_guard lk(sink_mu_);
    sink_->Write(e);
    sink_->Flush();
    return true;
  }
  std::lock_guard lk(mu_);
  return Queue(std::move(e), false);
}

bool BoundedWriter::PutAndWait(Entry e, std::chrono::milliseconds wait) {
  if (!threaded_) return Put(std::move(e));
  std::unique_lock lk(mu_);
  Queue(std::move(e), true);
  const uint64_t target = accepted_;
  return written_cv_.wait_for(lk, wait, [&] { return written_ >= target; });
}

bool BoundedWriter::Flush(std::chrono::milliseconds wait) {
  if (!threaded_) return true;
  std::unique_lock lk(mu_);
  const uint64_t target = accepted_;
  return written_cv_.wait_for(lk, wait, [&] { return written_ >= target; });
}

void BoundedWriter::WriteRun(std::vector<Entry>& run) {
  for (const Entry& e : run) sink_->Write(e);
  sink_->Flush();
}

void BoundedWriter::Run() {
  std::vector<Entry> run;
  std::unique_lock lk(mu_);
  for (;;) {
    wake_.wait(lk, [this] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, everything written
    run.swap(queue_);
    lk.unlock();
    WriteRun(run);  // may block: the buffer keeps counting these bytes until it returns
    lk.lock();
    size_t bytes = 0;
    for (const Entry& e : run) bytes += e.text.size() + kEntryCost;
    queued_bytes_ -= bytes;
    // The sink takes lines again: once there is room, the stall's count is told (before the
    // run counts as written, so that a flush finds it written too).
    if (dropped_ != 0 && queued_bytes_ <= limit_.load() / 2) {
      const uint64_t dropped = std::exchange(dropped_, 0);
      lk.unlock();
      std::vector<Entry> notice;
      notice.push_back(notice_(dropped));
      WriteRun(notice);
      lk.lock();
    }
    written_ += run.size();
    run.clear();
    written_cv_.notify_all();
  }
}

}  // namespace vdr::qellog
