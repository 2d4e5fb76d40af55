/*
 * Reads incoming numbers from a caller-ID box through a library loaded at run time and publishes
 * them. InitCaller opens the box, checks that it reports a line, sets the line count and then
 * calls PollLines once a second on its own thread. Each number passes through CallerNumber, is
 * logged through MaskNumber and leaves by the function given to SetPublisher. ControlCaller loads
 * the library and looks up its functions on first use.
 */
#include "vodaderav/work/caller/caller.h"


#include <cstring>
#include <vector>

#include "pkg/common/common.h"
#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/utils/utf8.h"
#include "qellib/common/utils/utils.h"
#include "qellib/platform/library.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::caller {

namespace {

// The polls running and the generation they belong to: StopPollsForTest starts a new one.
std::atomic<int> g_generation{0};
std::atomic<int> g_polling{0};

struct Hook {
  std::mutex mu;
  Publisher publish;
};
Hook& H() {
  static NoDestroy<Hook> h;  // never destroyed: the poll thread may publish at exit
  return *h;
}

constexpr size_t kNumberChars = 11;

// The byte offset at which each UTF-8 character of `text` starts.
std::vector<size_t> CharacterOffsets(std::string_view text) {
  std::vector<size_t> at;
  for (size_t pos = 0; pos < text.size(); pos += utils::utf8::Decode(text, pos).size) at.push_back(pos);
  return at;
}

}  // namespace

void SetPublisher(Publisher p) {
  std::lock_guard lk(H().mu);
  H().publish = std::move(p);
}

std::string CallerNumber(std::string_view gbk) {
  auto [text, ok] = utils::GBKDecoder(gbk);
  if (!ok) return "";
  // Characters, not bytes.
  const auto at = CharacterOffsets(text);
  // With 12 characters the cut starts at at[1], so the first is dropped and 11 remain. Cutting at
  // a character's offset never splits a UTF-8 sequence.
  return at.size() > kNumberChars ? text.substr(at[at.size() - kNumberChars]) : text;
}

std::string MaskNumber(const std::string& number) {
  // By characters, so that a number with non-ASCII text still logs as valid UTF-8.
  const auto at = CharacterOffsets(number);
  const size_t n = at.size();
  const auto from = [&](size_t k) { return number.substr(at[k]); };
  // Eleven characters give the first 3, 4 stars and the last 4; eight give 3, one star and 4.
  // Shorter numbers show only their last two, and one or two characters are returned as they are.
  if (n >= 8) return number.substr(0, at[3]) + std::string(n - 7, '*') + from(n - 4);
  if (n > 2) return std::string(n - 2, '*') + from(n - 2);
  return number;
}

void PublishCallerNumber(const std::string& number) {
  Publisher publish;
  {
    std::lock_guard lk(H().mu);
    // The function is copied under the lock and called outside it, so a slow publisher does not
    // block SetPublisher, and one that calls SetPublisher itself does not deadlock.
    publish = H().publish;
  }
  // Calling an empty std::function would throw, so the test must stay.
  if (publish) publish(gofmt::Sprintf("cashier/%s/telephone", common::CurShopCode()), number);
}

Result<void*> ControlCaller::Resolve(LazyProc& proc) {
  // Once a function is resolved, later calls take this path without the mutex. The acquire load
  // pairs with the release store at the end.
  if (void* p = proc.addr.load(std::memory_order_acquire)) return p;
  std::lock_guard lock(load_mu_);
  // Read again under the lock, so that of several threads making a first call only one loads the
  // library.
  void* lib = ModVci.load(std::memory_order_acquire);
  if (lib == nullptr) {
    auto loaded = platform::LoadLibrary(path_);
    // Nothing is stored on failure, neither here nor for a function not found, so the next call
    // tries again.
    if (!loaded.ok()) return Error("Failed to load " + path_ + ": " + loaded.error().Text());
    lib = loaded.value();
    ModVci.store(lib, std::memory_order_release);
  }
  void* p = platform::FindSymbol(lib, proc.name);
  if (p == nullptr) return Error(std::string("Failed to find ") + proc.name + " procedure in " + path_);
  proc.addr.store(p, std::memory_order_release);
  return p;
}

Result<int32_t> ControlCaller::StartCallerID() {
  auto p = Resolve(Func.ProcStartCallerID);
  if (!p.ok()) return p.error();
  // The cast must match the library function's real signature, since neither the compiler nor the
  // lookup by name can check it.
  return reinterpret_cast<int32_t (*)()>(p.value())();
}

Result<int32_t> ControlCaller::StopCallerID() {
  auto p = Resolve(Func.ProcStopCallerID);
  if (!p.ok()) return p.error();
  return reinterpret_cast<int32_t (*)()>(p.value())();
}

Result<int32_t> ControlCaller::GetLinCount() {
  auto p = Resolve(Func.ProcGetLineCount);
  if (!p.ok()) return p.error();
  return reinterpret_cast<int32_t (*)()>(p.value())();
}

Result<int32_t> ControlCaller::SetType(int32_t lineCount) {
  auto p = Resolve(Func.ProcSetType);
  if (!p.ok()) return p.error();
  return reinterpret_cast<int32_t (*)(int32_t)>(p.value())(lineCount);
}

Result<std::pair<int32_t, std::string>> ControlCaller::ProcSetFuncReceivePhone(int32_t line) {
  auto p = Resolve(Func.ProcSetFuncReceivePhone);
  if (!p.ok()) return p.error();
  char buf[16];
  // Zeroed so that a call that writes nothing gives an empty text, which PollLines skips. strnlen
  // also stops at 16 bytes when no zero ends the text.
  std::memset(buf, 0, sizeof buf);
  int32_t r = reinterpret_cast<int32_t (*)(int32_t, char*)>(p.value())(line, buf);
  return std::pair<int32_t, std::string>{r, std::string(buf, strnlen(buf, sizeof buf))};
}

std::shared_ptr<ControlCaller> InitLDT(const std::string& path) { return std::make_shared<ControlCaller>(path); }

void PollLines(ControlCaller& box, int lineCount) {
  for (int32_t line = 0; line < lineCount; ++line) {
    auto got = box.ProcSetFuncReceivePhone(line);
    // A failed call, a result of 0 or less or an empty text skips this line only; the remaining
    // lines are still asked.
    if (!got.ok() || got.value().first <= 0 || got.value().second.empty()) continue;
    const std::string number = CallerNumber(got.value().second);
    qellog::Info("监听到来电号码:" + MaskNumber(number));
    PublishCallerNumber(number);
  }
}

void InitCaller(int lineCount) {
  if (lineCount < 1) lineCount = 1;  // 0 as the file's default; below it no count at all
  auto box = InitLDT(kLibraryPath);
  auto ready = box->StartCallerID();
  if (!ready.ok() || ready.value() != 1) {
    qellog::Info("来电显示盒初始化失败! 请检查DLL文件");
    return;
  }
  auto lines = box->GetLinCount();
  // A failed count is treated as 0 and ends the start-up like a box without a line. The count only
  // decides whether to poll; the lines polled come from `lineCount`.
  CallerCount = lines.ok() ? lines.value() : 0;
  if (CallerCount <= 0) {
    qellog::Info("来电显示盒开始成功:未连接电话");
    return;
  }
  qellog::Infof("来电显示盒开始成功:共%d线", static_cast<int64_t>(lineCount));
  (void)box->SetType(lineCount);
  const int generation = g_generation.load();
  ++g_polling;
  for (;;) {
    clock::Sleep(std::chrono::seconds(1));
    // Tested after the pause and before the poll, so a poll that has been told to stop does not
    // touch the box again.
    if (g_generation.load() != generation) break;
    PollLines(*box, lineCount);
  }
  --g_polling;
}

void StopPollsForTest() {
  // The generation must change before the wait, or no loop would end. The wait lasts up to 1000 ×
  // 10 ms, about 10 s, well above the loop's pause of one second.
  ++g_generation;
  for (int k = 0; k < 1000 && g_polling.load() > 0; ++k) clock::Sleep(std::chrono::milliseconds(10));
}

}  // namespace vdr::caller
