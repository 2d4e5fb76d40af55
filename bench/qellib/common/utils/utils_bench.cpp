// GBK encoding of a 40-character terminal text, the common case of every screen push.
#include <benchmark/benchmark.h>

#include <string>

#include "qellib/common/utils/utils.h"

namespace {

// 40 characters: Chinese, digits and ASCII letters mixed as on a room screen.
const std::string kText = "技师A102号已上钟，房间888请稍候。服务项目：足疗60分钟，欢迎光临本店谢谢";

void BM_GBKEncoder40(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vdr::utils::GBKEncoder(kText));
}
BENCHMARK(BM_GBKEncoder40);

void BM_GBKEncoderUseLen40(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vdr::utils::GBKEncoderUseLen(kText, 40));
}
BENCHMARK(BM_GBKEncoderUseLen40);

}  // namespace
