/*
 * Appends formatted log lines to one file per local date and keeps the folder within its byte
 * limit by deleting old files or dropping lines. An ordinary line runs through sink_it_: a date
 * check that may turn the file over, formatting, Room for the space, then Put. The sink's own
 * notices go straight to Put. The decisions rest on folder_, a running total that Measure resets
 * from disk, Put raises and RemoveOldest lowers.
 */
#include "qellib/common/qellog/day_files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/platform/files.h"

namespace vdr::qellog {

std::string DateDigits(clock::TimePoint t) {
  std::tm tm = clock::LocalTm(t);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
  return buf;
}

std::string LogFilePath(clock::TimePoint t) {
  return std::string(kLogSavePath) + kLogSaveName + DateDigits(t) + "." + kLogFileExt;
}

DayFiles::DayFiles(std::function<std::string(std::string_view)> notice) : notice_(std::move(notice)) {}

DayFiles::~DayFiles() {
  if (file_) std::fclose(file_);
}

bool DayFiles::Open(clock::TimePoint now, std::string& error) {
  // Taken here because this is called from outside; sink_it_ and flush_ run with the base sink
  // already holding mutex_.
  std::lock_guard lk(mutex_);
  const std::string path = LogFilePath(now);
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) {
    error = "open " + path + ": " + std::strerror(errno);
    return false;
  }
  Use(f, path, now);
  Measure();
  return true;
}

void DayFiles::Use(std::FILE* f, const std::string& path, clock::TimePoint t) {
  if (file_) std::fclose(file_);
  file_ = f;
  path_ = path;
  const std::tm tm = clock::LocalTm(t);
  next_day_ = clock::FromLocal(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday + 1);
}

void DayFiles::TurnOver(clock::TimePoint t) {
  // After a failed open next_day_ stays in the past, so each later line comes here again; this
  // keeps them from retrying the disk every time.
  if (clock::SteadyNow() < next_open_) return;
  std::error_code ec;
  std::filesystem::create_directories(kLogSavePath, ec);
  const std::string path = LogFilePath(t);
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) {
    next_open_ = clock::SteadyNow() + kRetryOpen;  // the day's lines stay in the open file
    return;
  }
  Use(f, path, t);
  ClearLogsBeforeDay();
  // Must follow the clearing, which deletes files without lowering folder_.
  Measure();
  next_measure_ = {};  // a new day may make room at once
}

void DayFiles::Measure() {
  namespace fs = std::filesystem;
  folder_ = 0;
  std::error_code ec;
  for (fs::directory_iterator it(kLogSavePath, ec), end; !ec && it != end; it.increment(ec)) {
    platform::FileInfo info;
    if (platform::Stat(it->path().string(), info) == 0 && info.regular) folder_ += static_cast<uint64_t>(info.size);
  }
}

bool DayFiles::RemoveOldest() {
  namespace fs = std::filesystem;
  std::string oldest;
  platform::FileInfo oldest_info;
  std::error_code ec;
  for (fs::directory_iterator it(kLogSavePath, ec), end; !ec && it != end; it.increment(ec)) {
    // Spelled as LogFilePath spells it, so that the comparison with path_ recognises the open
    // file.
    const std::string path = std::string(kLogSavePath) + it->path().filename().string();
    if (path == path_) continue;
    platform::FileInfo info;
    if (platform::Stat(path, info) != 0 || !info.regular) continue;
    if (oldest.empty() || info.mod_time < oldest_info.mod_time) {
      oldest = path;
      oldest_info = info;
    }
  }
  if (oldest.empty() || !fs::remove(oldest, ec)) return false;
  // The file may have grown since the last measure: with folder_ at 100 and a size of 150 the
  // total becomes 0 instead of wrapping round.
  folder_ -= std::min(folder_, static_cast<uint64_t>(oldest_info.size));
  Notice(gofmt::Sprintf("日志目录超过上限%d字节 已删除最早的日志文件%s", FolderLimit(), oldest));
  return true;
}

bool DayFiles::Room(uint64_t n) {
  const uint64_t limit = FolderLimit();
  // With a limit of 1000000, a 200-byte line fits while folder_ is at most 995704.
  auto fits = [&] { return folder_ + n + kNoticeRoom <= limit; };
  if (fits()) return true;
  // Other writers (an operator, a copy) may have changed the folder: measure it before
  // removing anything, and while dropping only now and then.
  const auto now = clock::SteadyNow();
  if (dropping_ && now < next_measure_) return false;
  next_measure_ = now + kRescan;
  Measure();
  while (!fits() && RemoveOldest()) {
  }
  return fits();
}

void DayFiles::Notice(std::string_view text) {
  std::string line = notice_(text);
  line += '\n';
  // Checked against the full limit, so it can use the reserve; going through Room instead would
  // re-enter RemoveOldest. A notice that does not fit is skipped.
  if (folder_ + line.size() <= FolderLimit()) Put(line.data(), line.size());
}

void DayFiles::Put(const char* data, size_t n) {
  if (!file_) return;
  std::fwrite(data, 1, n, file_);
  std::fflush(file_);  // unbuffered: each line reaches its file when it is logged
  folder_ += n;
}

void DayFiles::sink_it_(const spdlog::details::log_msg& msg) {
  if (msg.time >= next_day_) TurnOver(msg.time);
  spdlog::memory_buf_t buf;
  formatter_->format(msg, buf);
  // The level is tested first, so a fatal line never causes a removal.
  if (msg.level < spdlog::level::critical && !Room(buf.size())) {
    if (!dropping_) {
      dropping_ = true;
      Notice(gofmt::Sprintf("日志目录已达上限%d字节 此后的日志将被丢弃", FolderLimit()));
    }
    ++dropped_;
    return;
  }
  if (dropping_) {
    dropping_ = false;
    Notice(gofmt::Sprintf("日志目录恢复写入 共丢弃%d条日志", std::exchange(dropped_, 0)));
  }
  Put(buf.data(), buf.size());
}

void DayFiles::flush_() {
  if (file_) std::fflush(file_);
}

}  // namespace vdr::qellog
