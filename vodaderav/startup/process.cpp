// Process-level steps of the start: options, single instance, fault record, releases.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/platform/backtrace.h"
#include "qellib/platform/files.h"
#include "qellib/platform/process.h"
#include "vodaderav/startup/startup.h"

namespace vdr::startup {
namespace {

const auto kProcessStart = std::chrono::steady_clock::now();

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

struct Frame {
  std::string func, file;
  int line = 0;
};

std::vector<Frame> Frames(int max) {
  std::vector<Frame> out;
  for (auto& sf : platform::Backtrace(0, max)) out.push_back(Frame{std::move(sf.function), std::move(sf.object), 0});
  return out;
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
  if (exe != platform::SelfExecutable()) return {};
  platform::KillProcess(static_cast<int>(pid));
  // Its ports are free once it is gone (a process that has ended shows no executable).
  for (int k = 0; k < 200 && !platform::ExecutableOf(static_cast<int>(pid)).empty(); ++k) clock::Sleep(std::chrono::milliseconds(10));
  return Error(gofmt::Sprintf("[ERROR] K7服务已启动 线程ID:%d  强制退出重启启动当前程序", pid));
}

void SingleInstance(const std::string& tmp_dir) {
  if (auto st = ProcExsit(tmp_dir); !st.ok()) qellog::Error(st.ErrorText());
  std::string path = tmp_dir + "/app.pid";
  (void)platform::WriteNoFollow(path, std::to_string(platform::SelfPid()), 0644);
}

void PrintErr(const std::string& fault) {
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
    std::string line = gofmt::Sprintf("[func:%v,file:%v,line:%v]\n", fr.func, fr.file, fr.line);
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

void Releases::Add(std::string name, std::function<void()> fn) { items_.emplace_back(std::move(name), std::move(fn)); }

void Releases::RunAll() {
  while (!items_.empty()) {
    auto item = std::move(items_.back());
    items_.pop_back();
    try {
      item.second();
    } catch (const std::exception& e) {
      qellog::Errorf("release %s panics: %v", item.first, e.what());
    }
  }
}

}  // namespace vdr::startup
