// Bytes per second of a full base-data push (tea, potion and service panels, time prices,
// cards, calls, rooms) built for the demo venue, loaded by the real loaders from a local
// fake cloud. Pauses return at once, so the figure is the cost of building the frames from
// the data blocks and, in the queued case, offering them to the channel's queue.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "qellib/common/clock/clock.h"
#include "qellib/common/jsonx/jsonx.h"
#include "qellib/common/qellog/qellog.h"
#include "tests/support/fakes/cloud_shop.h"
#include "tools/fakecloud/fakecloud.h"
#include "vodaderav/data/can_smart.h"
#include "vodaderav/data/load_frame.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/send/settings.h"
#include "vodaderav/send/usb_can_send.h"

namespace {

using namespace vdr;

class NoPause : public clock::Source {
 public:
  clock::TimePoint Now() override { return clock::TimePoint{}; }
  void Sleep(clock::Duration) override {}
};

// The demo venue in memory, terminal 1's channel connected.
std::string LoadDemo() {
  static std::string key;
  if (!key.empty()) return key;
  const auto dir = std::filesystem::temp_directory_path() / "vdr-bench-send-pushes";
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  qellog::InitLogger(false);  // the push's log lines go to logs/ in the temporary directory
  static fakecloud::FakeCloud cloud;
  if (!cloud.LoadVenue(std::string(VDR_SOURCE_ROOT) + "/tools/fakecloud/venues/demo").ok() || !cloud.Start().ok() ||
      !testkit::UseFakeCloudShop(cloud, false).ok())
    return "";
  data::InitParameters(true);
  data::InitBaseData(true);
  auto smart = data::CanSmartMap.Load("1");
  if (!smart) return "";
  auto can = data::CanMap.Load(smart->CanListID);
  if (!can) return "";
  can->IsConn = can->IsExistsSmart = true;
  data::CanMap.Store(can->AutoID, *can);
  key = send::TransmitDrive{can->CanIndex, can->DevType, can->DevIndex}.GetKey();
  return key;
}

void FullPush(send::UsbCanSend& s) {
  s.TransmitTeaToDevice();
  s.TransmitPotionToDevice();
  s.TransmitServiceToDevice();
  s.TransmitGoodsTimePriceToDevice();
  s.TransmitCardToDevice();
  s.CallToDevice();
  s.RoomToDevice();
}

void BM_FullBaseDataPush(benchmark::State& state) {
  const bool queued = state.range(0) != 0;
  const std::string key = LoadDemo();
  if (key.empty()) {
    state.SkipWithError("demo venue did not load");
    return;
  }
  clock::SetSource(std::make_shared<NoPause>());
  send::SetSettingsSource([] { return send::SendSettings{}; });
  auto queue = std::make_shared<send::TransmitQueue>();
  if (queued) send::TransmitDataFrameMap().Store(key, queue);
  else send::TransmitDataFrameMap().Delete(key);
  auto sender = send::InitUsnSend(1);
  // Bytes on the bus of one push: every frame, the zero fill of last frames included.
  auto probe = std::make_shared<send::TransmitQueue>();
  send::TransmitDataFrameMap().Store(key, probe);
  FullPush(sender);
  int64_t bytes = 0;
  while (auto item = probe->Poll()) bytes += static_cast<int64_t>(item->Data.size() * 8);
  if (queued) send::TransmitDataFrameMap().Store(key, queue);
  else send::TransmitDataFrameMap().Delete(key);

  for (auto _ : state) {
    FullPush(sender);
    if (queued)
      while (queue->Poll()) {
      }
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["bus_bytes_per_push"] = static_cast<double>(bytes);
  clock::SetSource(nullptr);
}
BENCHMARK(BM_FullBaseDataPush)->Arg(0)->Arg(1)->ArgName("queued");

}  // namespace
