// The process-wide structured logger.
//
// Line format, items separated by TAB:
//   2024-03-05T14:07:09.123+0800  info  qellog/qellog.cpp:42  message  [{"fields":..}]
// Fatal lines and faults (fault.h) are followed by the logging thread's stack trace.
// Normal mode appends to logs/logYYYYMMDD.log of the day each line is written, turned over
// at midnight, and keeps the folder logs/ within FolderLimit() bytes (the oldest file goes
// first, then lines are dropped, each episode written once when it starts and once with its
// count when it ends); test mode writes to standard output. The level threshold is info:
// debug lines are dropped.
//
// Lines never wait for their destination: they go through a buffer of BufferLimit() bytes
// that a writer thread of its own drains (one for standard output, one for standard error,
// one for the log file); past it lines are dropped and their count written as one line,
// "日志输出恢复写入 共丢弃%d条日志", once the destination takes lines again. A fatal line,
// and every line before it, is written before the process ends (waiting at most 5 s).
//
// Infof and its siblings take a Go-style format and its arguments and format only when the
// level is written, so a dropped line costs a level check and nothing else.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "qellib/common/gofmt/gofmt.h"

namespace vdr::qellog {

enum class Level { Debug, Info, Warn, Error, Fatal };
const char* LevelName(Level l);

// Whether lines of `level` are written (info and above).
constexpr bool Enabled(Level level) { return level >= Level::Info; }

inline constexpr const char* kLogSavePath = "logs/";
inline constexpr const char* kLogSaveName = "log";
inline constexpr const char* kLogFileExt = "log";

// One field of a line: a key and a text, number or boolean value.
struct Field {
  using Value = std::variant<std::string, int64_t, uint64_t, double, bool>;
  Field(std::string_view k, const char* v) : key(k), value(std::string(v)) {}
  Field(std::string_view k, std::string_view v) : key(k), value(std::string(v)) {}
  Field(std::string_view k, std::string v) : key(k), value(std::move(v)) {}
  Field(std::string_view k, bool v) : key(k), value(v) {}
  template <class N>
    requires(std::is_arithmetic_v<N> && !std::is_same_v<N, bool>)
  Field(std::string_view k, N v) : key(k), value(ToValue(v)) {}

  std::string key;
  Value value;

 private:
  template <class N>
  static Value ToValue(N v) {
    if constexpr (std::is_floating_point_v<N>) {
      return static_cast<double>(v);
    } else if constexpr (std::is_signed_v<N>) {
      return static_cast<int64_t>(v);
    } else {
      return static_cast<uint64_t>(v);
    }
  }
};

// The fields of a line, written as one JSON object in their order; none when empty
// (nullptr stands for none).
class Fields {
 public:
  Fields() = default;
  Fields(std::nullptr_t) {}  // NOLINT: implicit by design
  Fields(std::initializer_list<Field> fields) : items_(fields) {}
  bool empty() const { return items_.empty(); }
  const std::vector<Field>& items() const { return items_; }

 private:
  std::vector<Field> items_;
};

// Sets the logger up; called once at process start. Logging before it writes to stdout.
void InitLogger(bool test_mode);
// Deletes every file of logs/ last modified more than 72 hours ago (directories kept). The
// start calls it; the log file's turn-over at midnight calls it again.
void ClearLogsBeforeDay();
// The most bytes the files of logs/ hold together (2 GiB unless set; 0 sets the default).
inline constexpr uint64_t kDefaultFolderBytes = uint64_t{2} << 30;
void SetFolderLimit(uint64_t bytes);
uint64_t FolderLimit();
// The most bytes of lines that wait for one destination (1 MiB unless set; 0 sets the
// default).
inline constexpr size_t kDefaultBufferBytes = size_t{1} << 20;
void SetBufferLimit(size_t bytes);
size_t BufferLimit();
// Waits until the lines handed over so far have reached their destinations, at most `wait`
// in all; false when one of them took too long (tests, before reading standard output).
bool FlushOutput(std::chrono::milliseconds wait = std::chrono::seconds(5));
// The last `lines` pieces of the current date's log file ("" when it cannot be read).
std::string GetLastLines(int64_t lines);
// logs/logYYYYMMDD.log for the current local date.
std::string GetLogFileFullPath();

void Write(Level level, std::string_view msg, const Fields& fields, const std::source_location& loc);

inline void Debug(std::string_view msg, const Fields& f = nullptr, std::source_location loc = std::source_location::current()) {
  Write(Level::Debug, msg, f, loc);
}
inline void Info(std::string_view msg, const Fields& f = nullptr, std::source_location loc = std::source_location::current()) {
  Write(Level::Info, msg, f, loc);
}
inline void Warn(std::string_view msg, const Fields& f = nullptr, std::source_location loc = std::source_location::current()) {
  Write(Level::Warn, msg, f, loc);
}
inline void Error(std::string_view msg, const Fields& f = nullptr, std::source_location loc = std::source_location::current()) {
  Write(Level::Error, msg, f, loc);
}
// Writes the line and ends the process with status 1 (through the exit hook).
[[noreturn]] void Fatal(std::string_view msg, const Fields& f = nullptr,
                        std::source_location loc = std::source_location::current());

// A format text and the place of the call that passes it: converting the format at the call
// site records the caller, which a default argument after the arguments pack cannot.
struct Pattern {
  std::string_view text;
  std::source_location loc;
  template <class S>
    requires std::is_convertible_v<const S&, std::string_view>
  Pattern(const S& format, std::source_location at = std::source_location::current())  // NOLINT: implicit by design
      : text(format), loc(at) {}
};

// The line gofmt::Sprintf(format, args...) renders, formatted only when `level` is written.
template <class... Ts>
void Writef(Level level, const Pattern& format, const Ts&... args) {
  if (!Enabled(level)) return;
  Write(level, gofmt::Sprintf(format.text, args...), nullptr, format.loc);
}
template <class... Ts>
void Debugf(Pattern format, const Ts&... args) {
  Writef(Level::Debug, format, args...);
}
template <class... Ts>
void Infof(Pattern format, const Ts&... args) {
  Writef(Level::Info, format, args...);
}
template <class... Ts>
void Warnf(Pattern format, const Ts&... args) {
  Writef(Level::Warn, format, args...);
}
template <class... Ts>
void Errorf(Pattern format, const Ts&... args) {
  Writef(Level::Error, format, args...);
}
template <class... Ts>
[[noreturn]] void Fatalf(Pattern format, const Ts&... args) {
  Fatal(gofmt::Sprintf(format.text, args...), nullptr, format.loc);
}

// Ends the process with `status` through the exit hook. Everything that ends the process
// on purpose (fatal lines, the TCP server's stop, ...) goes through here.
[[noreturn]] void Exit(int status);
// Replaces what Exit does; a test hook typically throws ExitCalled. nullptr restores.
void SetExitHook(std::function<void(int status)> hook);
struct ExitCalled {
  int status;
};

// Observers see every written line's level and message (tests, operator feeds). Removing
// one waits until no line is being handed to it; an observer must not log itself.
using Observer = std::function<void(Level, const std::string& msg)>;
int AddObserver(Observer o);
void RemoveObserver(int id);

// The process's standard error log: "2024/03/05 14:07:09 " + text + "\n" on stderr (through
// its buffer, as StdErr).
// Used by the logger's own set-up, the task pools' fault handling and a few helpers.
void StdLog(std::string_view text);

// `text` and a line feed on standard output, outside the structured logger: for the lines
// that belong on standard output rather than in the log file (request lines, a few
// diagnostics). Through the buffer: never waits.
void StdOut(std::string_view text);
// `text` and a line feed on standard error, the same way.
void StdErr(std::string_view text);

}  // namespace vdr::qellog
