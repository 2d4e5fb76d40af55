// Process-level steps of the start: options, single instance, fault record, releases.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/fault.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/update/update.h"
#include "qellib/platform/backtrace.h"
#include "qellib/platform/files.h"
#include "qellib/platform/process.h"
#include "qellib/platform/socket.h"
#include "vodaderav/startup/startup.h"

namespace vdr::startup {
namespace {

const auto kProcessStart = std::chrono::steady_clock::now();

// How long a start that ended an older instance tries again to bind a port still in use.
constexpr std::chrono::seconds kTakeOverBindSeconds{5};

// Go's default long form of a time: "2006-01-02 15:04:05.999999999 -0700 MST m=+0.001".
std::string LongTime() {
  auto now = clock::SystemClock::now();
  std::tm tm = clock::LocalTm(now);
  char date[64], zone[16], name[16];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
  std::strftime(zone, sizeof zone, "%z", &tm);
  std::strftime(name, sizeof name, "%Z", &tm);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() % 1000000000;
  std::string frac = std::to_string(ns);
  frac = std::string(9 - frac.size(), '0') + frac;
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  double mono = std::chrono::duration<double>(std::chrono::steady_clock::now() - kProcessStart).count();
  return std::string(date) + (frac.empty() ? "" : "." + frac) + " " + zone + " " + name + " m=+" + gofmt::Sprintf("%.9f", mono);
}

// Frame 0 is the recording function (PrintErr), frames 1 to max-1 the faulting code and its
// callers: when a thrown exception is being recorded, the frames of the throw and of the
// fault handling between it and the record are left out.
[[gnu::noinline]] std::vector<platform::SourceFrame> Frames(int max) {
  constexpr int kDepth = 64;
  std::vector<platform::SourceFrame> all = platform::SourceBacktrace(1, kDepth);
  std::size_t from = 1;
  for (std::size_t k = 1; k < all.size(); ++k) {  // the throw, as a sanitizer may wrap it
    const std::string& fn = all[k].function;
    if (fn.find("__cxa_throw") != std::string::npos || fn.find("__cxa_rethrow") != std::string::npos ||
        fn.starts_with("std::rethrow_exception"))
      from = k + 1;
  }
  std::vector<platform::SourceFrame> out;
  if (!all.empty()) out.push_back(std::move(all[0]));
  for (std::size_t k = from; k < all.size() && static_cast<int>(out.size()) < max; ++k) out.push_back(std::move(all[k]));
  return out;
}

// The main thread's fault handling: an exception that leaves the main thread ends in the
// terminate handler with the faulting frames still on the stack.
std::thread::id g_main_thread;
Releases* g_main_releases = nullptr;
std::terminate_handler g_default_terminate = nullptr;
std::atomic<bool> g_recording{false};

std::string CurrentFault() {
  try {
    if (auto e = std::current_exception()) std::rethrow_exception(e);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown fault";
}

[[noreturn]] void OnTerminate() {
  const bool mine = std::this_thread::get_id() == g_main_thread && g_main_releases != nullptr &&
                    std::current_exception() != nullptr && !g_recording.exchange(true);
  if (!mine) {
    if (g_default_terminate) g_default_terminate();
    std::abort();
  }
  std::exit(EndWithFault(CurrentFault(), *g_main_releases));
}

}  // namespace

std::string Banner(const std::string& text) {
  return "- - - - - - - - - - " + text + "- - - - - - - - - -";
}

bool ParseOptions(int argc, char** argv, bool& is_debug, int& exit_status) {
  is_debug = false;
  for (int k = 1; k < argc; ++k) {
    std::string a = argv[k];
    if (a.empty() || a[0] != '-' || a == "-" ) break;  // arguments after the options are ignored
    if (a == "--") break;
    std::string name = a.substr(a[1] == '-' ? 2 : 1);
    std::string value;
    auto eq = name.find('=');
    bool has_value = eq != std::string::npos;
    if (has_value) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "debug") {
      if (!has_value || value == "true" || value == "1" || value == "t" || value == "T" || value == "TRUE" || value == "True") {
        is_debug = true;
        continue;
      }
      if (value == "false" || value == "0" || value == "f" || value == "F" || value == "FALSE" || value == "False") {
        is_debug = false;
        continue;
      }
      std::fprintf(stderr, "invalid boolean value \"%s\" for -debug\n", value.c_str());
    } else if (name != "h" && name != "help") {
      std::fprintf(stderr, "flag provided but not defined: -%s\n", name.c_str());
    }
    std::fprintf(stderr, "Usage of %s:\n  -debug\n    \tisDebug\n", argv[0]);
    exit_status = 2;
    return false;
  }
  return true;
}

std::string TempDir() {
  std::error_code ec;
  auto p = std::filesystem::temp_directory_path(ec);
  return ec ? "/tmp" : p.string();
}

Status ProcExsit(const std::string& tmp_dir) {
  std::string path = tmp_dir + "/app.pid";
  std::string text;
  if (platform::ReadNoFollow(path, text) != 0) return {};
  long pid = 0;
  bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos && text.size() < 10;
  if (digits) pid = std::stol(text);
  std::string exe = pid > 0 ? platform::ExecutableOf(static_cast<int>(pid)) : "";
  qellog::Infof("查找进程 %d: %v", pid, exe.empty() ? std::string("未找到") : exe);
  if (pid <= 0 || pid == platform::SelfPid() || exe.empty()) return {};
  // The same installed file: an instance that an update replaced runs a file moved aside
  // and removed, which the system reports under that name.
  if (update::InstalledPath(exe) != update::ExecutablePath()) return {};
  platform::KillProcess(static_cast<int>(pid));
  // Its ports are free once it has ended.
  for (int k = 0; k < 200 && !platform::ProcessEnded(static_cast<int>(pid)); ++k) clock::Sleep(std::chrono::milliseconds(10));
  return Error(gofmt::Sprintf("[ERROR] K7服务已启动 线程ID:%d  强制退出重启启动当前程序", pid));
}

void SingleInstance(const std::string& tmp_dir) {
  if (auto st = ProcExsit(tmp_dir); !st.ok()) {
    qellog::Error(st.ErrorText());
    // Taking over: the ended instance's ports may still be closing.
    platform::RetryBindsInUseUntil(std::chrono::steady_clock::now() + kTakeOverBindSeconds);
  }
  std::string path = tmp_dir + "/app.pid";
  (void)platform::WriteNoFollow(path, std::to_string(platform::SelfPid()), 0644);
}

[[gnu::noinline]] void PrintErr(const std::string& fault) {
  auto frames = Frames(10);
  std::FILE* f = std::fopen("panic.log", "w");
  if (!f) {
    std::printf("无法输出panic.log文件 %s\n", std::strerror(errno));
    return;
  }
  platform::SetMode(f, 0644);
  std::fprintf(f, "panic:panic at %s\n", LongTime().c_str());
  std::fprintf(f, "panic:%s\n", fault.c_str());
  std::string lines;
  for (const auto& fr : frames) {
    std::string line = gofmt::Sprintf("[func:%v,file:%v,line:%v]\n", fr.function, fr.file, fr.line);
    std::fprintf(f, "panic:%s", line.c_str());
    lines += line;
  }
  std::fclose(f);
  std::printf("%s\r\n%s", fault.c_str(), lines.c_str());
  std::fflush(stdout);
}

int EndWithFault(const std::string& fault, Releases& releases) {
  PrintErr(fault);
  qellog::SetExitHook([](int status) {
    if (status != 0) return;  // Exit goes on with the release's own failure status
    std::fflush(nullptr);
    std::_Exit(1);
  });
  releases.RunAll();
  return 1;
}

void RecordMainThreadFaults(Releases& releases) {
  g_main_thread = std::this_thread::get_id();
  g_main_releases = &releases;
  g_default_terminate = std::set_terminate(OnTerminate);
}

Releases::~Releases() {
  if (g_main_releases == this) g_main_releases = nullptr;
}

void Releases::Add(std::string name, std::function<void()> fn) { items_.emplace_back(std::move(name), std::move(fn)); }

void Releases::RunAll() {
  while (!items_.empty()) {
    auto item = std::move(items_.back());
    items_.pop_back();
    try {
      item.second();
    } catch (const std::exception& e) {
      qellog::Faultf("release %s panics: %v", item.first, e.what());
    }
  }
}

}  // namespace vdr::startup
