#include "pkg/notify/notify.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

#include "pkg/setup/setup.h"
#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"

extern char** environ;

namespace vdr::notify {
namespace {

std::mutex g_mu;
ResyncSteps g_steps;
std::atomic<bool> g_loop_running{false};


const std::map<std::string, std::string>& Commands() {
  static const std::map<std::string, std::string> commands = {
      {"windows", "cmd"}, {"darwin", "open"}, {"linux", "xdg-open"}};
  return commands;
}

std::string ConsoleAddress() { return gofmt::Sprintf("http://127.0.0.1:%d", setup::Config.BrowserPort); }

void ShowBalloon(const std::string& kind, const std::string& title, const std::string& info) {
  qellog::Info(gofmt::Sprintf("托盘提示[%s] %s: %s", kind, title, info));
}

}  // namespace

void SetResyncSteps(ResyncSteps steps) {
  std::lock_guard lk(g_mu);
  g_steps = std::move(steps);
}

std::string OpenerFor(const std::string& os) {
  auto it = Commands().find(os);
  return it == Commands().end() ? "" : it->second;
}

Status openBrowse(const std::string& uri) {
  const std::string os = "linux";
  std::string opener = OpenerFor(os);
  if (opener.empty()) return Error(gofmt::Sprintf("don't know how to open things on %s platform", os));
  std::vector<std::string> args = {opener};
  if (opener == "cmd") args.push_back("/c start " + uri);
  else args.push_back(uri);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The browser starts with no signal held back by this process.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  int rc = posix_spawnp(&pid, opener.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Error("exec: \"" + opener + "\": " + std::strerror(rc));
  return {};
}

void Message(const IconMsg& msg) {
  switch (msg.Level) {
    case 0: ShowBalloon("info", msg.Title, msg.Info); break;
    case 1: ShowBalloon("error", msg.Title, msg.Info); break;
    case 2: ShowBalloon("warning", msg.Title, msg.Info); break;
    case 3: ShowBalloon("none", msg.Title, msg.Info); break;
    default: break;
  }
}

void LeftClick() { ShowBalloon("tray", "新K7管理服务", gofmt::Sprintf("浏览器访问：http://127.0.0.1:%d", setup::Config.BrowserPort)); }

void Resync() {
  ResyncSteps steps;
  {
    std::lock_guard lk(g_mu);
    steps = g_steps;
  }
  if (steps.init_parameters) steps.init_parameters();
  if (steps.init_base_data) steps.init_base_data();
  clock::Sleep(std::chrono::milliseconds(300));
  if (steps.gather_smart_data) steps.gather_smart_data();
  Message(IconMsg{"更新基础数据", "基础数据已同步成功", 3});
}

std::vector<MenuEntry> createNotifySubMenu() {
  return {
      {"管理服务",
       [] {
         if (auto st = openBrowse(ConsoleAddress()); !st.ok()) qellog::Error(st.ErrorText());
       }},
      {"同步基础数据", [] { Resync(); }},
      {"退出服务", [] { qellog::Exit(0); }},
  };
}

sigset_t TraySignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) sigaddset(&set, sig);
  return set;
}

void HoldTraySignals() {
  sigset_t set = TraySignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void Quit() { ::kill(::getpid(), SIGTERM); }

void InitWindowsNotifyIcon(const std::string& icon_file) {
  struct stat st {};
  if (::stat(icon_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    qellog::Fatal(gofmt::Sprintf("open %s: %s", icon_file, std::strerror(errno ? errno : ENOENT)));
  // Every other thread holds these signals back too (HoldTraySignals at start-up), so
  // they reach this loop alone.
  HoldTraySignals();
  const sigset_t signals = TraySignals();

  qellog::Info(std::string("托盘图标: ") + kTooltip);
  std::string menu;
  auto entries = createNotifySubMenu();
  for (const auto& e : entries) menu += (menu.empty() ? "" : " | ") + e.text;
  qellog::Info("托盘菜单: " + menu);
  Message(IconMsg{"新K7服务已运行", "右键图标管理服务", 0});

  g_loop_running = true;
  while (true) {
    int sig = 0;
    if (sigwait(&signals, &sig) != 0) continue;
    if (sig == SIGINT || sig == SIGTERM) break;
    if (sig == SIGUSR1) entries[1].action();
    if (sig == SIGUSR2) LeftClick();
  }
  g_loop_running = false;
  qellog::Info("托盘图标已移除");
}

}  // namespace vdr::notify
