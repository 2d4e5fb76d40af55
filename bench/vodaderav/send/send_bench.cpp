// Messages built per second: a typical reminder box and a 40-character main title.
// "Built" sends to a channel without a send queue (frames made, nothing kept); "queued"
// also offers the item to the channel's queue, which is drained as it fills.
#include <benchmark/benchmark.h>

#include "vodaderav/data/can_smart.h"
#include "vodaderav/send/settings.h"
#include "vodaderav/send/usb_can_send.h"

namespace {

using namespace vdr;

void Register(bool with_queue) {
  send::SetSettingsSource([] { return send::SendSettings{}; });
  data::CanInfo c;
  c.AutoID = 1;
  c.DevType = 4;
  c.DevIndex = 0;
  c.CanIndex = 1;
  c.IsConn = true;
  c.IsExistsSmart = true;
  data::CanMap.Store(1, c);
  data::Smart s;
  s.Address = "5";
  s.CanListID = 1;
  data::CanSmartMap.Store("5", s);
  if (with_queue)
    send::TransmitDataFrameMap().Store("401", std::make_shared<send::TransmitQueue>());
  else
    send::TransmitDataFrameMap().Delete("401");
}

send::TReminderBox TypicalBox() {
  return send::TReminderBox{1, 10, "技师 123 已上钟", "房间 808 足浴 60分钟", "请确认是否开始计时", "", "确认", 1, "取消", 2};
}

std::string FortyCharacterTitle() {
  std::string t;
  for (int i = 0; i < 4; ++i) t += "欢迎光临岚拓足浴会所";
  return t;
}

void Drain() {
  if (auto q = send::TransmitDataFrameMap().Load("401"); q && *q)
    while ((*q)->Poll()) {
    }
}

void BM_ReminderBox(benchmark::State& state) {
  const bool queued = state.range(0) != 0;
  Register(queued);
  auto sender = send::InitUsnSend(5);
  const auto box = TypicalBox();
  int64_t n = 0;
  for (auto _ : state) {
    sender.ReminderBoxToDevice(box);
    if (queued && ++n % 1024 == 0) Drain();
  }
  Drain();
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(queued ? "queued" : "built");
}
BENCHMARK(BM_ReminderBox)->Arg(0)->Arg(1);

void BM_MainTitle40(benchmark::State& state) {
  const bool queued = state.range(0) != 0;
  Register(queued);
  auto sender = send::InitUsnSend(5);
  const std::string title = FortyCharacterTitle();
  int64_t n = 0;
  for (auto _ : state) {
    sender.ShowMainTitleMsg(title, 1);
    if (queued && ++n % 1024 == 0) Drain();
  }
  Drain();
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(queued ? "queued" : "built");
}
BENCHMARK(BM_MainTitle40)->Arg(0)->Arg(1);

}  // namespace
