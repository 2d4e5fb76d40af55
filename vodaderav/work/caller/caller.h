// The caller-ID box on the front desk's telephone lines.
//
// InitCaller loads the box maker's library (./SWind.so in the working directory, this
// platform's form of SWind.dll), opens the box and then polls every configured line once
// a second, for ever, publishing each received number to the cloud on
// "cashier/<shop code>/telephone" (QoS 0, not retained). It runs in a thread of its own
// and returns only when the box cannot be used: "来电显示盒初始化失败! 请检查DLL文件"
// (library, entry point or opening failed) or "来电显示盒开始成功:未连接电话" (no line).
//
// Numbers are published whole; log lines carry them with the middle digits masked, since
// the log is served to the console.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "qellib/common/result/result.h"

namespace vdr::caller {

inline constexpr const char* kLibraryPath = "./SWind.so";

// Publishes a payload on a cloud topic (QoS 0, not retained). The cloud client binds it;
// until then numbers are dropped.
using Publisher = std::function<void(const std::string& topic, const std::string& payload)>;
void SetPublisher(Publisher p);

// A received number as the cloud wants it: the GBK text converted (empty when that
// fails), its last 11 characters when longer (an area or trunk prefix dropped).
std::string CallerNumber(std::string_view gbk);
// "138****5678": the middle digits of a number hidden for log lines.
std::string MaskNumber(const std::string& number);
// Publishes a number on the shop's telephone topic.
void PublishCallerNumber(const std::string& number);

// The box library's five functions, each resolved at its first call; a missing library
// or function is an error of that call.
class ControlCaller {
 public:
  explicit ControlCaller(std::string path) : path_(std::move(path)) {}
  const std::string& DLLPath() const { return path_; }

  Result<int32_t> StartCallerID();             // SW_Init: 1 when the box is ready
  Result<int32_t> StopCallerID();              // SW_Free (never called by the service)
  Result<int32_t> GetLinCount();               // SW_GetCount
  Result<int32_t> SetType(int32_t lineCount);  // SW_SetType
  // SW_ReceiveCID on one line: its result and the buffer's text up to the first zero.
  Result<std::pair<int32_t, std::string>> ProcSetFuncReceivePhone(int32_t line);

 private:
  struct LazyProc {
    const char* name;
    std::atomic<void*> addr{nullptr};
  };
  // The functions in the library's order.
  struct DLLFunc {
    LazyProc ProcStartCallerID{"SW_Init"};
    LazyProc ProcStopCallerID{"SW_Free"};
    LazyProc ProcSetFuncReceivePhone{"SW_ReceiveCID"};
    LazyProc ProcGetLineCount{"SW_GetCount"};
    LazyProc ProcSetType{"SW_SetType"};
  };
  Result<void*> Resolve(LazyProc& proc);

  std::string path_;
  std::mutex load_mu_;
  std::atomic<void*> ModVci{nullptr};
  DLLFunc Func;
};

// Makes the binding for a library path; nothing is loaded yet.
std::shared_ptr<ControlCaller> InitLDT(const std::string& path);

// The box's own line count, kept for information.
inline std::atomic<int32_t> CallerCount{0};

// Opens the box and polls lines 0..lineCount-1 (0 counts as 1) every second, for ever.
void InitCaller(int lineCount);

// One poll of every line (the body of InitCaller's loop).
void PollLines(ControlCaller& box, int lineCount);

// Tests: ends every running poll after its current pause and waits until each has ended,
// so that none polls the box of a later test.
void StopPollsForTest();

}  // namespace vdr::caller
