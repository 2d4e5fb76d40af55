// One log line written to the day's file: formatting, the locked write and the flush (an
// error line also carries the logging thread's stack); and a dropped debug line, formatted
// first (Debug(Sprintf(...))) or only when written (Debugf).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qellib/common/qellog/qellog.h"

namespace {

template <void (*Line)(const std::string&)>
void BM_LineToFile(benchmark::State& state) {
  namespace fs = std::filesystem;
  auto old = fs::current_path();
  std::string tmpl = (fs::temp_directory_path() / "vdrbench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  fs::current_path(tmpl);
  vdr::qellog::InitLogger(false);
  const std::string msg = "收到命令 地址=17 命令=0x21 数据=[18 171 60]";
  for (auto _ : state) Line(msg);
  vdr::qellog::InitLogger(true);  // let go of the file before it is removed
  fs::current_path(old);
  std::error_code ec;
  fs::remove_all(tmpl, ec);
}

void Info(const std::string& m) { vdr::qellog::Info(m); }
void Error(const std::string& m) { vdr::qellog::Error(m); }
BENCHMARK(BM_LineToFile<Info>)->Name("BM_InfoLineToFile");
BENCHMARK(BM_LineToFile<Error>)->Name("BM_ErrorLineToFile");

const std::vector<uint8_t> kData = {18, 171, 60, 0, 7, 9, 1, 2};

void BM_DroppedDebugFormattedFirst(benchmark::State& state) {
  for (auto _ : state) vdr::qellog::Debug(vdr::gofmt::Sprintf("设备: %d 数据: %v %s", 17, kData, "门锁"));
}
BENCHMARK(BM_DroppedDebugFormattedFirst);

void BM_DroppedDebugf(benchmark::State& state) {
  for (auto _ : state) vdr::qellog::Debugf("设备: %d 数据: %v %s", 17, kData, "门锁");
}
BENCHMARK(BM_DroppedDebugf);

}  // namespace
