// The tray icon.
//
// This platform has no tray toolkit; the layer in its place keeps the tray's texts, its
// menu in order and its actions: the tooltip and every balloon are logged at Info, the
// message loop holds the main thread until SIGINT or SIGTERM ends it, SIGUSR1 chooses
// "同步基础数据" and SIGUSR2 clicks the icon. A real toolkit can sit behind the same
// functions.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "qellib/common/jsonx/record.h"
#include "qellib/common/result/result.h"

namespace vdr::notify {

struct IconMsg {
  std::string Title;
  std::string Info;
  int Level = 0;  // 0 information, 1 error, 2 warning, 3 no icon; other values show nothing
};
VDR_JSON_NAMED(IconMsg, (Title, "title"), (Info, "info"), (Level, "level"))

inline constexpr const char* kTooltip = "新K7管理服务[右键管理]";

struct MenuEntry {
  std::string text;
  std::function<void()> action;
};

// What the "同步基础数据" entry runs, wired by start-up: the parameter and base-data
// downloads (refresh path) and the delayed gathering of every terminal's configuration.
struct ResyncSteps {
  std::function<void()> init_parameters;
  std::function<void()> init_base_data;
  std::function<void()> gather_smart_data;
};
void SetResyncSteps(ResyncSteps steps);

// Holds the tray's signals back in the calling thread and every thread started after it,
// so that one arriving before the message loop runs waits for it instead of ending the
// process. Start-up calls it first thing in normal mode.
void HoldTraySignals();

// Shows the icon from `icon_file` (missing → fatal line) and runs the message loop on the
// calling thread until it ends; the icon is removed before returning.
void InitWindowsNotifyIcon(const std::string& icon_file);
// Ends the message loop (as the end signals do).
void Quit();

// Shows a balloon (logged on this platform).
void Message(const IconMsg& msg);

// The context menu, in order: "管理服务", "同步基础数据", "退出服务".
std::vector<MenuEntry> createNotifySubMenu();
// The left-click balloon with the console address.
void LeftClick();
// Runs the resynchronise entry.
void Resync();

// Opens an address in the user's browser with the platform's opener, without waiting.
Status openBrowse(const std::string& uri);
// The opener per operating system: "windows" cmd, "darwin" open, "linux" xdg-open.
std::string OpenerFor(const std::string& os);

}  // namespace vdr::notify
