// Process-level steps of the start: options, single instance, fault record, releases.
#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/startup/startup.h"

namespace vdr::startup {
namespace {

const auto kProcessStart = std::chrono::steady_clock::now();

std::string ExeOf(const std::string& pid) {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/" + pid + "/exe", ec);
  return ec ? std::string() : p.string();
}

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
  void* addrs[32];
  int n = backtrace(addrs, 32);
  char** syms = backtrace_symbols(addrs, n);
  std::vector<Frame> out;
  for (int k = 0; k < n && static_cast<int>(out.size()) < max; ++k) {
    std::string sym = syms ? syms[k] : "?";
    Frame f;
    auto open = sym.find('(');
    auto plus = sym.find('+', open == std::string::npos ? 0 : open);
    f.file = open == std::string::npos ? sym : sym.substr(0, open);
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
      std::string mangled = sym.substr(open + 1, plus - open - 1);
      int status = 0;
      char* dem = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
      f.func = status == 0 && dem ? dem : mangled;
      std::free(dem);
    } else {
      f.func = sym;
    }
    out.push_back(std::move(f));
  }
  std::free(syms);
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
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return {};
  std::string text;
  char buf[64];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  long pid = 0;
  bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos && text.size() < 10;
  if (digits) pid = std::stol(text);
  std::string exe = pid > 0 ? ExeOf(std::to_string(pid)) : "";
  qellog::Info(gofmt::Sprintf("查找进程 %d: %v", pid, exe.empty() ? std::string("未找到") : exe));
  if (pid <= 0 || pid == ::getpid() || exe.empty()) return {};
  if (exe != ExeOf("self")) return {};
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  // Its ports are free once it is gone (a process that has ended shows no executable).
  for (int k = 0; k < 200 && !ExeOf(std::to_string(pid)).empty(); ++k) clock::Sleep(std::chrono::milliseconds(10));
  return Error(gofmt::Sprintf("[ERROR] K7服务已启动 线程ID:%d  强制退出重启启动当前程序", pid));
}

void SingleInstance(const std::string& tmp_dir) {
  if (auto st = ProcExsit(tmp_dir); !st.ok()) qellog::Error(st.ErrorText());
  std::string path = tmp_dir + "/app.pid";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  std::string self = std::to_string(::getpid());
  (void)!::write(fd, self.data(), self.size());
  ::close(fd);
}

void PrintErr(const std::string& fault) {
  auto frames = Frames(10);
  std::FILE* f = std::fopen("panic.log", "w");
  if (!f) {
    std::printf("无法输出panic.log文件 %s\n", std::strerror(errno));
    return;
  }
  ::fchmod(fileno(f), 0644);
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
      qellog::Error(gofmt::Sprintf("release %s panics: %v", item.first, e.what()));
    }
  }
}

}  // namespace vdr::startup
