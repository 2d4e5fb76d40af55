// The log file of normal mode and the bound of its folder (internal to the logger).
//
// Each line goes to logs/logYYYYMMDD.log of the local date it carries: the first line of a
// new day turns the file over to that day's name and removes, as the start does, the files
// of logs/ last modified more than 72 hours before. A line of an earlier date than the
// open file's (a thread that took its time just before midnight) goes to the open file.
//
// The folder's files (not its subfolders) hold at most FolderLimit() bytes. A line that
// would pass it first makes the oldest other file of the folder go, one at a time, each
// removal written as a line; with nothing left to remove, lines are dropped until the folder
// has room again (the next day's turn-over, files removed by hand, a larger limit), and the
// episode is written once when it starts and once, with the count of lines dropped, when it
// ends. The sink's own lines use a reserve of kNoticeRoom bytes that other lines leave free.
// A fatal line is always written.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "qellib/common/clock/clock.h"

namespace vdr::qellog {

// "20240305" for the local date of `t`.
std::string DateDigits(clock::TimePoint t);
// logs/logYYYYMMDD.log for the local date of `t`.
std::string LogFilePath(clock::TimePoint t);

class DayFiles final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  static constexpr uint64_t kNoticeRoom = 4096;
  // A day's file that cannot be opened is tried again after this long (the open one is kept).
  static constexpr auto kRetryOpen = std::chrono::seconds(60);
  // While lines are dropped, the folder is measured again at most this often.
  static constexpr auto kRescan = std::chrono::seconds(60);

  // `notice(text)` renders one of the sink's own lines (a warn line, without its line feed).
  explicit DayFiles(std::function<std::string(std::string_view)> notice);
  ~DayFiles() override;

  // Opens the file of the date of `now` for appending, creating it; false with the error.
  bool Open(clock::TimePoint now, std::string& error);

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  // Opens the file of the date of `t` (a later day than the open one's).
  void TurnOver(clock::TimePoint t);
  // Makes `f` the open file, of the date of `t`.
  void Use(std::FILE* f, const std::string& path, clock::TimePoint t);
  // Sums the sizes of the folder's files.
  void Measure();
  // Removes the oldest file of the folder other than the open one; false when there is none.
  bool RemoveOldest();
  // Whether `n` more bytes of an ordinary line fit, removing old files to make room.
  bool Room(uint64_t n);
  void Notice(std::string_view text);
  void Put(const char* data, size_t n);

  std::function<std::string(std::string_view)> notice_;
  std::FILE* file_ = nullptr;
  std::string path_;
  clock::TimePoint next_day_{};     // the local midnight after the open file's date
  clock::SteadyPoint next_open_{};  // a failed turn-over is not tried again before this
  uint64_t folder_ = 0;             // bytes of the folder's files, as measured plus written
  bool dropping_ = false;
  uint64_t dropped_ = 0;
  clock::SteadyPoint next_measure_{};
};

}  // namespace vdr::qellog
