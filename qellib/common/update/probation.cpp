/*
 * Keeps a newly installed release on trial beside the one it replaced, through a small record file
 * next to the executable. Once the release serves, the record gets the time and process id, and a
 * background thread commits the release after the trial period if the record is still its own.
 * Putting back renames the former executable over the current one instead. The start-up clean-up
 * reports a rollback note and deletes the leftovers when no trial is running.
 */
#include "qellib/common/update/probation.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <thread>

#include "qellib/common/clock/clock.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/platform/files.h"
#include "qellib/platform/process.h"

namespace vdr::update {
namespace {

// Gives a hidden name in the executable's own folder: "/opt/app/srv" with ".old" becomes
// "/opt/app/.srv.old".
std::string Beside(const std::filesystem::path& exe, const char* suffix) {
  return (exe.parent_path() / ("." + exe.filename().string() + suffix)).string();
}

std::string FolderOf(const std::string& path) {
  const auto parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? "." : parent.string();
}

// Compares the files themselves, not the spelling of the paths, so a link and its target are the
// same; a failed comparison counts as different.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

void Remove(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

std::int64_t UnixNow() { return static_cast<std::int64_t>(std::time(nullptr)); }

// A missing, unreadable or empty file all give "", which ParseProbation then takes as no record.
std::string ReadText(const std::string& path) {
  std::string text;
  if (platform::ReadNoFollow(path, text) != 0) return "";
  return text;
}

}  // namespace

UpdateFiles UpdateFiles::Of(const std::string& exe_path) {
  const std::filesystem::path exe(exe_path);
  return {exe_path,
          Beside(exe, ".new"),
          Beside(exe, ".old"),
          Beside(exe, ".previous"),
          Beside(exe, ".probation"),
          Beside(exe, ".handover")};
}

std::string FormatProbation(const Probation& p) {
  std::ostringstream out;
  out << "version=" << p.version << "\nsince=" << p.since << "\nseconds=" << p.seconds << "\nstarts=" << p.starts
      << "\nmax_starts=" << p.max_starts << "\nprevious=" << p.previous << "\nserved=" << p.served << "\npid=" << p.pid
      << "\nstopped=" << p.stopped << "\n";
  return out.str();
}

// Lines may come in any order; unknown keys and lines without "=" are skipped, and a number that
// cannot be read becomes 0. The split is at the first "=", so a path may contain more of them.
std::optional<Probation> ParseProbation(const std::string& text) {
  Probation p;
  std::istringstream in(text);
  std::string line;
  const auto number = [](const std::string& v) -> std::int64_t {
    try {
      return std::stoll(v);
    } catch (...) {
      return 0;
    }
  };
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "version") p.version = value;
    else if (key == "since") p.since = number(value);
    else if (key == "seconds") p.seconds = number(value);
    else if (key == "starts") p.starts = static_cast<int>(number(value));
    else if (key == "max_starts") p.max_starts = static_cast<int>(number(value));
    else if (key == "previous") p.previous = value;
    else if (key == "served") p.served = number(value);
    else if (key == "pid") p.pid = static_cast<int>(number(value));
    else if (key == "stopped") p.stopped = number(value);
  }
  if (p.version.empty() || p.previous.empty()) return std::nullopt;
  return p;
}

std::optional<Probation> ReadProbation(const UpdateFiles& f) { return ParseProbation(ReadText(f.probation)); }

Status WriteProbation(const UpdateFiles& f, const Probation& p) {
  if (int err = platform::WriteDurably(f.probation, FormatProbation(p), 0644); err != 0)
    return Error("write " + f.probation + ": " + platform::ErrorText(err));
  return {};
}

// A record alone does not make a trial: the former executable must still exist and be a different
// file from the current one, or there is nothing to go back to.
std::optional<Probation> OnTrial(const UpdateFiles& f) {
  auto p = ReadProbation(f);
  if (!p || !Exists(p->previous) || SameFile(p->previous, f.exe)) return std::nullopt;
  return p;
}

// Until the release has served, the whole period is left. With served 1000 and seconds 600, time
// 1200 leaves 400 and time 1700 leaves 0.
std::int64_t SecondsLeft(const Probation& p, std::int64_t now) {
  if (p.served <= 0) return p.seconds;
  return std::max<std::int64_t>(0, p.served + p.seconds - now);
}

std::string PutBack(const UpdateFiles& f) {
  const auto p = ReadProbation(f);
  const std::string previous = p ? p->previous : f.previous;
  std::error_code ec;
  // The rename comes before the removals, so a failure returns with the record and the saved
  // executables still in place.
  std::filesystem::rename(Exists(previous) ? previous : f.old, f.exe, ec);
  if (ec) return "，未能换回上一版本：" + ec.message();
  Remove(f.probation);
  Remove(f.old);
  Remove(f.previous);
  (void)platform::SyncPath(FolderOf(f.exe));
  return kPutBack;
}

// The record goes first: if the process ends right after that, OnTrial finds nothing and the next
// CleanUpAtStart removes the saved executables.
void Commit(const UpdateFiles& f) {
  Remove(f.probation);
  Remove(f.old);
  Remove(f.previous);
  (void)platform::SyncPath(FolderOf(f.exe));
}

void CleanUpAtStart(const std::string& exe_path) {
  const UpdateFiles f = UpdateFiles::Of(exe_path);
  if (Exists(f.note)) {
    std::string reason = ReadText(f.note);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    if (reason.empty()) reason = "Error: 上一次升级未完成，已换回上一版本";
    // Logged before the note is removed, so an interruption between the two repeats the report
    // instead of losing it.
    LogRollback(reason);
    Remove(f.note);
  }
  Remove(f.fresh);
  // Nothing on trial: what a rollback, a commit or a swap cut short left.
  if (!OnTrial(f)) Commit(f);
}

void LogRollback(const std::string& line) {
  qellog::StdLog(line);
  qellog::Error(line);
}

namespace {
// The probation when this process runs the release on trial.
std::optional<Probation> MyTrial(const UpdateFiles& f) {
  // Comparing the running image with the executable keeps a process started from another file from
  // changing the record.
  auto p = OnTrial(f);
  if (!p || !SameFile(platform::SelfImage(), f.exe)) return std::nullopt;
  return p;
}
}  // namespace

void ServingOnTrial(const std::string& exe_path) {
  const UpdateFiles f = UpdateFiles::Of(exe_path);
  auto p = MyTrial(f);
  if (!p) return;
  p->served = UnixNow();
  p->pid = platform::SelfPid();
  p->stopped = 0;  // a stop of an earlier start is over: this one serves
  // Without a written record the timer is not started, so this call never leads to a commit and
  // the former executable stays.
  if (auto st = WriteProbation(f, *p); !st.ok()) {
    qellog::Error("自动更新试用期无法记录:" + st.ErrorText());
    return;
  }
  const Probation mine = *p;
  std::thread([f, mine] {
    clock::Sleep(std::chrono::seconds(mine.seconds));
    const auto now = ReadProbation(f);
    // A later start writes its own process id and time, so a thread of an earlier start finds a
    // mismatch and leaves the files alone. Both are compared because process ids are reused.
    if (!now || now->pid != mine.pid || now->served != mine.served) return;  // put back or another's
    Commit(f);
    qellog::Infof("升级到版本 %s 已运行满试用期 %ds，保留新版本，上一版本已删除", mine.version, mine.seconds);
  }).detach();
}

// Notes the stop in the record and leaves the served time as it was; the next ServingOnTrial
// clears the stop and sets a new served time, which begins the period again.
void StoppedOnTrial(const std::string& exe_path) {
  const UpdateFiles f = UpdateFiles::Of(exe_path);
  auto p = MyTrial(f);
  if (!p) return;
  p->pid = platform::SelfPid();
  p->stopped = UnixNow();
  if (auto st = WriteProbation(f, *p); !st.ok()) {
    qellog::Error("自动更新试用期无法记录服务停止:" + st.ErrorText());
    return;
  }
  qellog::Infof("版本 %s 试用期间服务被停止，试用期在下次启动时重新开始", p->version);
}

}  // namespace vdr::update
