/*
 * Stands in for a tray icon by writing its balloons and menu to the log and taking clicks as
 * signals. InitWindowsNotifyIcon holds four signals back and then waits for them in a loop: User1
 * runs the resync entry of the menu, User2 acts as a left click, Interrupt and Terminate end the
 * loop. A resync runs the steps that SetResyncSteps stored earlier, shared under g_mu.
 */
#include "pkg/notify/notify.h"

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
#include "qellib/platform/files.h"
#include "qellib/platform/process.h"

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
  qellog::Infof("托盘提示[%s] %s: %s", kind, title, info);
}

}  // namespace

void SetResyncSteps(ResyncSteps steps) {
  std::lock_guard lk(g_mu);
  g_steps = std::move(steps);
}

// An unknown system gives an empty string, which openBrowse turns into an error before anything is
// started.
std::string OpenerFor(const std::string& os) {
  auto it = Commands().find(os);
  return it == Commands().end() ? "" : it->second;
}

Status openBrowse(const std::string& uri) {
  const std::string os = "linux";
  std::string opener = OpenerFor(os);
  if (opener.empty()) return Error(gofmt::Sprintf("don't know how to open things on %s platform", os));
  // With os set to linux the arguments are xdg-open and the uri.
  std::vector<std::string> args = {opener};
  if (opener == "cmd") args.push_back("/c start " + uri);
  else args.push_back(uri);
  // The browser starts with no signal held back by this process.
  if (int rc = platform::Spawn(args); rc != 0) return Error("exec: \"" + opener + "\": " + platform::ErrorText(rc));
  return {};
}

// Levels 0 to 3 choose the kind shown in brackets, so level 1 logs as [error]; a message with
// another level is dropped without a trace.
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
    // The steps are copied so that they run without the lock: they may take long, and a step that
    // called SetResyncSteps would otherwise deadlock. A replacement made meanwhile takes effect at
    // the next resync.
    steps = g_steps;
  }
  // Steps that were not set are skipped. The order is fixed: parameters, base data, a 300 ms
  // pause, then the smart data.
  if (steps.init_parameters) steps.init_parameters();
  if (steps.init_base_data) steps.init_base_data();
  clock::Sleep(std::chrono::milliseconds(300));
  if (steps.gather_smart_data) steps.gather_smart_data();
  Message(IconMsg{"更新基础数据", "基础数据已同步成功", 3});
}

// The order matters beyond display, since the signal loop picks the resync entry by its index 1.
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

namespace {
using platform::Signal;
// Holding and waiting share this one list; a signal held back but not waited for would stay
// pending and have no effect.
constexpr std::initializer_list<Signal> kTraySignals = {Signal::Interrupt, Signal::Terminate, Signal::User1,
                                                        Signal::User2};
}  // namespace

// A new thread inherits the signal mask of the thread that starts it, so calling this before other
// threads start covers them too.
void HoldTraySignals() { platform::HoldSignals(kTraySignals); }

void Quit() { platform::TerminateSelf(); }

void InitWindowsNotifyIcon(const std::string& icon_file) {
  platform::FileInfo icon;
  int err = platform::Stat(icon_file, icon);
  // A path that exists but is not a regular file leaves err at 0, so ENOENT supplies the text for
  // that case.
  if (err != 0 || !icon.regular) qellog::Fatalf("open %s: %s", icon_file, platform::ErrorText(err ? err : ENOENT));
  // Every other thread holds these signals back too (HoldTraySignals at start-up), so
  // they reach this loop alone.
  HoldTraySignals();

  qellog::Info(std::string("托盘图标: ") + kTooltip);
  std::string menu;
  auto entries = createNotifySubMenu();
  for (const auto& e : entries) menu += (menu.empty() ? "" : " | ") + e.text;
  qellog::Info("托盘菜单: " + menu);
  Message(IconMsg{"新K7服务已运行", "右键图标管理服务", 0});

  g_loop_running = true;
  while (true) {
    // Signals are handled one at a time on this thread. A Terminate sent during a resync is acted
    // on only when the resync, with its 300 ms pause, has finished.
    Signal sig = platform::WaitSignal(kTraySignals);
    if (sig == Signal::Interrupt || sig == Signal::Terminate) break;
    if (sig == Signal::User1) entries[1].action();
    if (sig == Signal::User2) LeftClick();
  }
  g_loop_running = false;
  qellog::Info("托盘图标已移除");
}

}  // namespace vdr::notify
