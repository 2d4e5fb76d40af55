// One log line written to the day's file: formatting, the locked write and the flush.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "qellib/common/qellog/qellog.h"

namespace {

void BM_InfoLineToFile(benchmark::State& state) {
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
  for (auto _ : state) vdr::qellog::Info(msg);
  vdr::qellog::InitLogger(true);  // let go of the file before it is removed
  fs::current_path(old);
  std::error_code ec;
  fs::remove_all(tmpl, ec);
}
BENCHMARK(BM_InfoLineToFile);

}  // namespace
