#include "qellib/common/qellog/qellog.h"
#include "qellib/common/qellog/fault.h"

#include <spdlog/details/log_msg.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "qellib/common/clock/clock.h"
#include "qellib/common/nodestroy/nodestroy.h"
#include "qellib/common/qellog/bounded_writer.h"
#include "qellib/common/qellog/day_files.h"
#include "qellib/platform/backtrace.h"
#include "qellib/platform/files.h"
#include "qellib/platform/std_streams.h"

namespace vdr::qellog {
namespace {

std::string LineHead(clock::TimePoint now, Level level, std::string_view msg, const Fields& fields,
                     const std::source_location& loc);

// Before the process ends, a fatal line and the lines before it reach their destinations
// within this long in all, or it ends without them (a pipe nobody reads must not keep it
// from ending).
constexpr auto kFatalWait = std::chrono::seconds(5);

std::atomic<size_t> buffer_limit{kDefaultBufferBytes};

// A standard stream's lines, each with its line feed, one write per run of lines.
class StreamSink final : public LineSink {
 public:
  explicit StreamSink(platform::StdStream stream) : stream_(stream) {}
  void Write(const Entry& e) override {
    out_ += e.text;
    out_ += '\n';
  }
  void Flush() override {
    (void)platform::WriteAll(stream_, out_);  // nobody to tell when the stream is gone
    out_.clear();
  }

 private:
  const platform::StdStream stream_;
  std::string out_;
};

// The day's files (or another spdlog sink) behind the buffer.
class SpdlogSink final : public LineSink {
 public:
  explicit SpdlogSink(spdlog::sink_ptr sink) : sink_(std::move(sink)) { sink_->set_pattern("%v"); }
  void Write(const Entry& e) override {
    const auto as = e.level == Level::Fatal ? spdlog::level::critical : spdlog::level::info;
    sink_->log(spdlog::details::log_msg(e.time, spdlog::source_loc{}, "qellog", as, e.text));
  }
  void Flush() override { sink_->flush(); }

 private:
  spdlog::sink_ptr sink_;
};

// The line that tells a stall's count, in the logger's own format.
Entry DropNotice(uint64_t dropped) {
  const clock::TimePoint now = clock::Now();
  return {now, Level::Warn,
          LineHead(now, Level::Warn, gofmt::Sprintf("日志输出恢复写入 共丢弃%d条日志", dropped), nullptr,
                   std::source_location::current())};
}

std::shared_ptr<BoundedWriter> MakeWriter(std::shared_ptr<LineSink> sink) {
  return std::make_shared<BoundedWriter>(std::move(sink), buffer_limit.load(), DropNotice);
}

// The writers of standard output (the logger's in test mode, the request lines, the
// diagnostic lines) and of standard error, made on first use and never destroyed.
const std::shared_ptr<BoundedWriter>& Out() {
  static NoDestroy<std::shared_ptr<BoundedWriter>> w(MakeWriter(std::make_shared<StreamSink>(platform::StdStream::kOut)));
  return *w;
}
const std::shared_ptr<BoundedWriter>& Err() {
  static NoDestroy<std::shared_ptr<BoundedWriter>> w(MakeWriter(std::make_shared<StreamSink>(platform::StdStream::kErr)));
  return *w;
}

struct State {
  std::mutex mu;
  std::shared_ptr<BoundedWriter> logger;  // the logger's destination: Out() or the day's files
  std::function<void(int)> exit_hook;
  // Observers are called under a shared lock so that removing one waits until no line
  // is still being handed to it.
  std::shared_mutex observers_mu;
  std::map<int, Observer> observers;
  int next_observer = 1;
};

State& S() {
  static NoDestroy<State> s;  // lines may be logged during exit
  return *s;
}

std::shared_ptr<BoundedWriter> Current() {
  State& s = S();
  std::lock_guard lk(s.mu);
  if (!s.logger) s.logger = Out();
  return s.logger;
}

std::string TimeText(clock::TimePoint now) {
  std::tm tm = clock::LocalTm(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  if (ms < 0) ms += 1000;
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char zone[32];
  if (tm.tm_gmtoff == 0) {
    std::snprintf(zone, sizeof zone, "Z");
  } else {
    long off = tm.tm_gmtoff;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    std::snprintf(zone, sizeof zone, "%c%02ld%02ld", sign, off / 3600, (off % 3600) / 60);
  }
  char out[128];
  std::snprintf(out, sizeof out, "%s.%03d%s", buf, static_cast<int>(ms), zone);
  return out;
}

std::string CallerText(const std::source_location& loc) {
  std::string_view file = loc.file_name();
  auto last = file.rfind('/');
  if (last != std::string_view::npos && last > 0) {
    auto prev = file.rfind('/', last - 1);
    file = prev == std::string_view::npos ? file : file.substr(prev + 1);
  }
  return std::string(file) + ":" + std::to_string(loc.line());
}

// `skip` frames from this one up are the logger's own.
std::string StackTrace(int skip) {
  std::string out;
  for (const auto& f : platform::Backtrace(skip, 64)) {
    const std::string where = f.offset.empty() ? f.symbol : f.object + ":" + f.offset;
    out += "\n" + f.function + "\n\t" + where;
  }
  return out;
}

std::atomic<uint64_t> folder_limit{kDefaultFolderBytes};

}  // namespace

void SetFolderLimit(uint64_t bytes) { folder_limit.store(bytes == 0 ? kDefaultFolderBytes : bytes); }
uint64_t FolderLimit() { return folder_limit.load(); }

void SetBufferLimit(size_t bytes) {
  buffer_limit.store(bytes == 0 ? kDefaultBufferBytes : bytes);
  Out()->SetLimit(buffer_limit.load());
  Err()->SetLimit(buffer_limit.load());
  Current()->SetLimit(buffer_limit.load());
}
size_t BufferLimit() { return buffer_limit.load(); }

bool FlushOutput(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
  };
  const bool log = Current()->Flush(left());
  const bool out = Out()->Flush(left());
  return Err()->Flush(left()) && out && log;
}

const char* LevelName(Level l) {
  switch (l) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
    case Level::Fatal: return "fatal";
  }
  return "info";
}

std::string GetLogFileFullPath() { return LogFilePath(clock::Now()); }

void StdLog(std::string_view text) {
  std::tm tm = clock::LocalTm(clock::Now());
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line = buf + std::string(text);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  StdErr(line);
}

void StdOut(std::string_view text) { Out()->Put({clock::Now(), Level::Info, std::string(text)}); }

void StdErr(std::string_view text) { Err()->Put({clock::Now(), Level::Info, std::string(text)}); }

void InitLogger(bool test_mode) {
  std::string path = GetLogFileFullPath();
  platform::FileInfo info;
  if (int err = platform::Stat(path, info); err != 0) {
    if (err == EACCES) {
      StdLog("Permission :" + platform::ErrorText(err));
      Exit(1);
    }
    std::error_code ec;
    std::filesystem::create_directories(kLogSavePath, ec);
    if (ec) {
      // The path and what needs it, then the system's words.
      std::error_code cwd_ec;
      const std::string folder = (std::filesystem::current_path(cwd_ec) / kLogSavePath).string();
      std::fprintf(stderr, "无法创建日志目录 %s（服务在工作目录中写日志，工作目录须可写）: %s\n", folder.c_str(),
                   ec.message().c_str());
      Exit(1);
    }
  }
  std::shared_ptr<BoundedWriter> writer;
  if (test_mode) {
    writer = Out();
  } else {
    auto files = std::make_shared<DayFiles>([](std::string_view text) {
      return LineHead(clock::Now(), Level::Warn, text, nullptr, std::source_location::current());
    });
    std::string error;
    if (!files->Open(clock::Now(), error)) {
      StdLog("init logger error: " + error);
      Exit(1);
    }
    writer = MakeWriter(std::make_shared<SpdlogSink>(std::move(files)));
  }
  std::shared_ptr<BoundedWriter> before;
  {
    State& s = S();
    std::lock_guard lk(s.mu);
    before = std::exchange(s.logger, std::move(writer));
  }
  // A writer set up before (tests set the logger up again) writes what it holds and ends
  // here, outside the lock.
}

void ClearLogsBeforeDay() {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(kLogSavePath, ec);
  if (ec) return;
  auto limit = clock::Now() - std::chrono::hours(72);
  for (const auto& entry : it) {
    std::error_code e2;
    if (entry.is_directory(e2)) continue;
    platform::FileInfo info;
    if (platform::Stat(entry.path().string(), info) != 0) continue;
    if (info.mod_time < limit) fs::remove(std::string(kLogSavePath) + entry.path().filename().string(), e2);
  }
}

std::string GetLastLines(int64_t lines) {
  constexpr int64_t kBlock = 8192;
  std::string path = GetLogFileFullPath();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    StdLog("open " + path + ": " + std::strerror(errno));
    return "";
  }
  if (lines < 1) {
    std::fclose(f);
    return "";
  }
  std::fseek(f, 0, SEEK_END);
  int64_t size = std::ftell(f);
  int64_t base = size / kBlock * kBlock;
  int64_t gathered = 0;
  std::vector<std::string> groups;
  std::string buf(kBlock, '\0');
  auto strip_zero = [](std::string s, bool front, bool back) {
    if (front) {
      std::size_t k = 0;
      while (k < s.size() && s[k] == '\0') ++k;
      s.erase(0, k);
    }
    if (back)
      while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
  };
  for (int64_t i = 0; i <= size / kBlock; ++i) {
    std::fseek(f, static_cast<long>(base - i * kBlock), SEEK_SET);
    std::size_t n = std::fread(buf.data(), 1, kBlock, f);
    if (n == 0) {
      if (std::ferror(f)) {
        StdLog(std::string("Read file error:") + std::strerror(errno));
        std::fclose(f);
        return "";
      }
      continue;
    }
    std::string_view block(buf.data(), n);
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
      auto nl = block.find('\n', start);
      if (nl == std::string_view::npos) {
        pieces.emplace_back(block.substr(start));
        break;
      }
      pieces.emplace_back(block.substr(start, nl - start));
      start = nl + 1;
    }
    if (pieces.size() == 1 && strip_zero(pieces[0], true, true).empty()) continue;
    int64_t count = static_cast<int64_t>(pieces.size());
    if (gathered + count > lines) {
      int64_t drop = gathered + count - lines;
      pieces.erase(pieces.begin(), pieces.begin() + drop);
    }
    std::string group;
    for (auto& p : pieces) group += strip_zero(p + "\n", true, false);
    if (!group.empty()) group.pop_back();  // the block's last piece carries no line feed
    groups.push_back(std::move(group));
    gathered += static_cast<int64_t>(pieces.size());
    if (gathered >= lines) break;
  }
  std::fclose(f);
  std::string out;
  for (auto it = groups.rbegin(); it != groups.rend(); ++it) out += *it;
  return out;
}

namespace {

// The fields as one compact JSON object in their order (invalid UTF-8 replaced).
std::string FieldsText(const Fields& fields) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const Field& f : fields.items()) {
    std::visit([&](const auto& v) { j[f.key] = v; }, f.value);
  }
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void Notify(Level level, std::string_view msg) {
  State& s = S();
  std::shared_lock lk(s.observers_mu);
  if (s.observers.empty()) return;
  std::string text(msg);
  for (auto& [id, o] : s.observers) o(level, text);
}

// The entry's first line: time, level, caller, message and fields, without the stack trace.
std::string LineHead(clock::TimePoint now, Level level, std::string_view msg, const Fields& fields,
                     const std::source_location& loc) {
  std::string line = TimeText(now);
  line += '\t';
  line += LevelName(level);
  line += '\t';
  line += CallerText(loc);
  line += '\t';
  line += msg;
  if (!fields.empty()) {
    line += '\t';
    line += FieldsText(fields);
  }
  return line;
}

// Writes the entry; gives its first line. A fault's or a fatal line's stack trace starts
// `skip` frames up: above StackTrace and this function are the entry points of the logger.
std::string WriteLine(Level level, std::string_view msg, const Fields& fields, const std::source_location& loc,
                      int skip, bool trace) {
  const clock::TimePoint now = clock::Now();
  std::string head = LineHead(now, level, msg, fields, loc);
  // The line's own time picks its day's file; a fatal line is written whatever the bounds,
  // and before the process ends.
  Entry e{now, level, trace ? head + StackTrace(skip) : head};
  if (level == Level::Fatal) {
    (void)Current()->PutAndWait(std::move(e), std::chrono::milliseconds(0));  // Exit waits for it
  } else {
    (void)Current()->Put(std::move(e));
  }
  Notify(level, msg);
  return head;
}

}  // namespace

void Write(Level level, std::string_view msg, const Fields& fields, const std::source_location& loc) {
  if (!Enabled(level)) return;
  WriteLine(level, msg, fields, loc, 4, false);
}

void Fault(std::string_view msg, std::source_location loc) {
  WriteLine(Level::Error, msg, nullptr, loc, 3, true);  // StackTrace, WriteLine, Fault
}

void Fatal(std::string_view msg, const Fields& f, std::source_location loc) {
  const std::string head = WriteLine(Level::Fatal, msg, f, loc, 3, true);
  // Whoever started the process sees why it ended, whatever the log's destination.
  (void)Err()->PutAndWait({clock::Now(), Level::Fatal, head}, std::chrono::milliseconds(0));
  Exit(1);  // waits until both are written, at most kFatalWait
}

void Exit(int status) {
  // What is queued reaches its destination first, unless a destination takes nothing.
  (void)FlushOutput(std::chrono::duration_cast<std::chrono::milliseconds>(kFatalWait));
  std::function<void(int)> hook;
  {
    State& s = S();
    std::lock_guard lk(s.mu);
    hook = s.exit_hook;
  }
  if (hook) hook(status);
  std::fflush(nullptr);
  std::_Exit(status);
}

void SetExitHook(std::function<void(int)> hook) {
  State& s = S();
  std::lock_guard lk(s.mu);
  s.exit_hook = std::move(hook);
}

int AddObserver(Observer o) {
  State& s = S();
  std::unique_lock lk(s.observers_mu);
  int id = s.next_observer++;
  s.observers[id] = std::move(o);
  return id;
}

void RemoveObserver(int id) {
  State& s = S();
  std::unique_lock lk(s.observers_mu);
  s.observers.erase(id);
}

}  // namespace vdr::qellog
