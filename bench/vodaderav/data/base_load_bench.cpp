// A full base-data load of a large venue (200 rooms, 300 staff, 500 goods) from a local
// fake cloud, and the memory the loaded data holds.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <filesystem>
#include <string>

#include "qellib/common/jsonx/jsonx.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/settings/settings.h"
#include "tests/support/fakes/cloud_shop.h"
#include "tools/fakecloud/fakecloud.h"
#include "vodaderav/data/can_smart.h"
#include "vodaderav/data/goods.h"
#include "vodaderav/data/load_frame.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/data/rooms.h"
#include "vodaderav/data/worker.h"

namespace {

using namespace vdr;

std::string Envelope(const std::string& data) { return fakecloud::EnvelopeText(200, data); }

std::string N(int i) { return std::to_string(i); }

// The large venue's lists, on top of the demo venue.
void LargeVenue(fakecloud::FakeCloud& c) {
  // Each string is a JSON array left open: the loop appends elements and the closing bracket is
  // added only when the list is handed to SetJSON.
  std::string rooms = "[", seats = "[", bands = "[";
  for (int i = 1; i <= 200; ++i) {
    // The comma goes in front of every element but the first, so the array never ends in a
    // trailing comma, which JSON forbids.
    const std::string sep = i > 1 ? "," : "";
    rooms += sep + R"({"id":"R)" + N(i) + R"(","showId":"V)" + N(i) + R"(","index":)" + N(i) +
             R"(,"floorAutoID":1,"roomTypeID":"RT01","homophony":"贵宾)" + N(i) + R"("})";
    seats += sep + R"({"id":"S)" + N(i) + R"(","roomTypeID":"RT01","showId":"H)" + N(i) + R"(","index":)" + N(i) + "}";
    bands += sep + R"({"id":"B)" + N(i) + R"(","cardId":"C)" + N(i) + R"(","showId":")" + N(i) + R"(","state":"0"})";
  }
  c.SetJSON("GET", "/api/k7/room/get", Envelope(rooms + "]"));
  c.SetJSON("GET", "/api/k7/seat/get", Envelope(seats + "]"));
  c.SetJSON("GET", "/api/k7/handbrand/get", Envelope(bands + "]"));

  std::string staff = "[";
  // Staff member 1 gets id 100001, main card W1 and a second card X1 in the nested list.
  // BM_HotLookups builds the same W keys, so this prefix and the count of 300 must match it.
  for (int i = 1; i <= 300; ++i)
    staff += std::string(i > 1 ? "," : "") + R"({"archivesId":"A)" + N(i) + R"(","id":")" + N(100000 + i) +
             R"(","name":"技师)" + N(i) + R"(","shopId":"1001","cardId":"W)" + N(i) + R"(","cardType":2,)" +
             R"("workerCardItems":[{"cardId":"X)" + N(i) + R"(","cardType":1}]})";
  c.SetJSON("GET", "/api/k7/worker/get", Envelope(staff + "]"));

  // 30 categories over the three panels, 500 items, a surcharge and a time price per item.
  std::string cats = "[", items = "[", plus = "[", times = "[";
  // Three consecutive categories share an index, one per typeId: K0, K1 and K2 take types 0, 1 and
  // 2 at index 1, and K29 takes type 2 at index 10.
  for (int k = 0; k < 30; ++k)
    cats += std::string(k ? "," : "") + R"({"id":"K)" + N(k) + R"(","typeId":")" + N(k % 3) + R"(","categoryName":"分类)" +
            N(k) + R"(","index":)" + N(k / 3 + 1) + "}";
  // Items are dealt round the 30 categories, and the index rises by one per round. Item 499 lands
  // in K19 at index 17 with price 597, so K0 to K19 hold 17 items and the rest 16.
  for (int i = 0; i < 500; ++i) {
    const std::string sep = i ? "," : "";
    items += sep + R"({"id":"D)" + N(i) + R"(","categoryID":"K)" + N(i % 30) + R"(","goodsID":"G)" + N(i) +
             R"(","goodsName":"商品名称)" + N(i) + R"(","index":)" + N(i / 30 + 1) + R"(,"price":)" + N(98 + i) +
             R"(,"startTimes":60})";
    // Surcharges and time prices point at an item by its G id, not its D id; the level cycles
    // through 1 to 8.
    plus += sep + R"({"id":"P)" + N(i) + R"(","goodsID":"G)" + N(i) + R"(","levelID":)" + N(i % 8 + 1) + "}";
    times += sep + R"({"goodsID":"G)" + N(i) + R"(","data":[{"autoId":)" + N(i) +
             R"(,"starPeriodtTime":"2024-01-01T08:00:00+08:00","endPeriodTime":"2024-01-01T20:00:00+08:00","startTimes":60,"timesPrice":10}]})";
  }
  c.SetJSON("GET", "/api/k7/goods/ts/category/get", Envelope(cats + "]"));
  c.SetJSON("GET", "/api/k7/goods/ts/detail/get", Envelope(items + "]"));
  c.SetJSON("GET", "/api/k7/goods/plus/get", Envelope(plus + "]"));
  c.SetJSON("GET", "/api/k7/goodstime/get", Envelope(times + "]"));
}

struct Venue {
  fakecloud::FakeCloud cloud;
  Venue() {
    // The process id in the name keeps two runs at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("bench-data-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Must come before InitLogger, because the log directory is relative to the working directory.
    // The change holds for the whole process.
    std::filesystem::current_path(dir);
    qellog::InitLogger(false);  // lines go to logs/ in the temporary directory
    auto deployment = settings::Get();
    deployment.DesKey = "bench-k7";  // any 8-byte key: the fake cloud does not check tokens
    settings::Set(deployment);
    (void)cloud.LoadVenue(std::string(VDR_SOURCE_ROOT) + "/tools/fakecloud/venues/demo");
    // Set after the demo venue is loaded and before the cloud starts, so the large lists are in
    // place for the first request.
    LargeVenue(cloud);
    (void)cloud.Start();
    (void)testkit::UseFakeCloudShop(cloud, false);
  }
};

// Built on the first call and shared by both benchmarks, since the working directory, settings and
// fake cloud are process-wide.
Venue& TheVenue() {
  static Venue v;
  return v;
}

// Heap bytes held by the first complete load (measured once per process).
size_t HeldByFirstLoad() {
  // The lambda runs only for the first caller; later calls return the stored figure without
  // loading again.
  static const size_t held = [] {
    TheVenue();
    // Read after TheVenue(), so the fake cloud's own lists are not counted. Temporary buffers
    // freed during the load drop out of the difference.
    const size_t before = mallinfo2().uordblks;
    data::InitParameters(true);
    data::InitBaseData(true);
    return mallinfo2().uordblks - before;
  }();
  return held;
}

void BM_FullBaseDataLoad(benchmark::State& state) {
  // Does the first load outside the timed loop, so each iteration measures a reload over data
  // already in memory.
  const size_t held = HeldByFirstLoad();
  for (auto _ : state) {
    data::InitParameters(false);
    data::InitBaseData(false);
  }
  state.counters["held_KiB"] = static_cast<double>(held) / 1024.0;
  state.counters["rooms"] = static_cast<double>(data::GetRooms().size());
  state.counters["staff_cards"] = static_cast<double>(data::WorkerMap.Size());
  state.counters["goods"] = static_cast<double>(data::GetGoodsDetail("").size());
}
BENCHMARK(BM_FullBaseDataLoad)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The lookups on the hot paths of a card swipe and an inbound message.
void BM_HotLookups(benchmark::State& state) {
  // Called for its side effect: the maps are filled even when a filter runs this benchmark alone.
  HeldByFirstLoad();
  int i = 0;
  for (auto _ : state) {
    // The counter walks the keys and wraps: i = 1 asks for W2, address 2 and R2, while i = 300
    // wraps back to W1.
    ++i;
    // The key is built inside the timed loop, so its string work is part of the figure.
    benchmark::DoNotOptimize(data::WorkerMap.Load("W" + std::to_string(i % 300 + 1)));
    benchmark::DoNotOptimize(data::GetSmartByAddress(static_cast<uint8_t>(i % 5 + 1)));
    benchmark::DoNotOptimize(data::GetGoodsIdByType(2, 3, 5));
    benchmark::DoNotOptimize(data::GetRoomById("R" + std::to_string(i % 200 + 1)));
  }
}
BENCHMARK(BM_HotLookups);

}  // namespace
