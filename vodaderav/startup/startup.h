// The service's process start, its start-up steps in order, and the way out.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pkg/setup/setup.h"
#include "qellib/common/result/result.h"
#include "vodaderav/service/config_service.h"

namespace vdr::startup {

inline constexpr const char* kVersion = "3.6.2.92";

// True in test mode (-debug); set once by the option parser.
bool IsDebug();

// "- - - - - - - - - - TEXT- - - - - - - - - -"
std::string Banner(const std::string& text);

// Parses the command line: only -debug (also -debug=true/false, --debug). Anything else
// prints the usage to standard error and gives false with `exit_status` 2.
bool ParseOptions(int argc, char** argv, bool& is_debug, int& exit_status);

// Ends an older running instance of the same executable named by the pid file in
// `tmp_dir`; returns the error text when it ended one.
Status ProcExsit(const std::string& tmp_dir);
// Normal mode: ProcExsit, then the pid file rewritten with the own id.
void SingleInstance(const std::string& tmp_dir);
// The temporary directory that holds app.pid.
std::string TempDir();

// Records a fault of the main thread in ./panic.log ("panic:" lines) and on stdout: the
// time, the fault, and up to ten frames (this function, then the faulting code and its
// callers) with function name, source file and line.
void PrintErr(const std::string& fault);

// Releases run in reverse order of registration when main returns.
class Releases {
 public:
  Releases() = default;
  Releases(const Releases&) = delete;
  Releases& operator=(const Releases&) = delete;
  ~Releases();  // no longer the main thread's releases
  void Add(std::string name, std::function<void()> fn);
  void RunAll();

 private:
  std::vector<std::pair<std::string, std::function<void()>>> items_;
};

// The way out after a fault of the main thread: the record first, then the releases; the
// status is 1 even when a release ends the process itself (the gateway server ends it
// with 0).
int EndWithFault(const std::string& fault, Releases& releases);
// From here on an exception that leaves the calling (main) thread ends the process through
// EndWithFault with these releases, recorded before the stack unwinds so that the record
// names the faulting code; an exception leaving any other thread ends the process as
// before. Called once, by Main.
void RecordMainThreadFaults(Releases& releases);

// Overrides configuration values with the non-empty fields of the cloud's offline
// configuration; the fetch's failure (logged "同步acm 参数失败：…").
Status syncOfflineConf();
// The fatal line of a start whose base-data address is empty, naming the key and, in normal
// mode (`fetched`), the offline configuration that did not give it or could not be had:
// "更新基础数据 sysParameters 出现异常：配置 Server 未设置（config.json "Server" 或离线配置的
// SaasServer），离线配置获取失败：<error>".
std::string ServerUnsetText(const Status& offline, bool fetched);
// The overriding rule of syncOfflineConf, on a given record.
void ApplyOfflineConf(const service::OfflineConfig& oc, setup::AppConfig& c);

// Serves the embedded console and the process-wide routes on BrowserPort; returns only
// through the fatal line when listening fails.
void startBrowserServer();

// Serves the REST API on Port (all interfaces), calling `listening` (when given) once it
// listens; returns only through the fatal line when listening fails.
void startRestServer(bool isDebug, const std::function<void()>& listening = nullptr);

// Completes the assistant link's settings (an empty TCP.Type becomes
// config::kDefaultTCPType) and starts the link, which logs its lines at Info.
void startQelTcp();

// Everything from the option parsing to the end; the process's exit status.
int Main(int argc, char** argv);

}  // namespace vdr::startup
