// The demo venue's base data, loaded by the real loaders from the fake cloud and pushed to
// one terminal: for every block the bytes on the bus add up to the checksum the loaders
// computed, and they are exactly the block's messages.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <utility>

#include "qellib/common/jsonx/jsonx.h"
#include "tests/support/fakes/cloud.h"
#include "tests/vodaderav/send/send_testkit.h"
#include "vodaderav/data/card.h"
#include "vodaderav/data/can_smart.h"
#include "vodaderav/data/data_block.h"
#include "vodaderav/data/load_frame.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/send/settings.h"
#include "vodaderav/send/usb_can_send.h"

namespace vdr::send {
namespace {

class DemoPushes : public testkit::DemoCloud {
 protected:
  void SetUp() override {
    DemoCloud::SetUp();
    SetSettingsSource([] { return SendSettings{}; });
    data::InitParameters(true);
    data::InitBaseData(true);
    // Terminal 1's channel, connected, with its send queue.
    auto smart = data::CanSmartMap.Load("1");
    ASSERT_TRUE(smart);
    auto can = data::CanMap.Load(smart->CanListID);
    ASSERT_TRUE(can);
    can->IsConn = can->IsExistsSmart = true;
    data::CanMap.Store(can->AutoID, *can);
    TransmitDataFrameMap().Store(TransmitDrive{can->CanIndex, can->DevType, can->DevIndex}.GetKey(), queue_);
  }
  void TearDown() override {
    SetSettingsSource(nullptr);
    DemoCloud::TearDown();
  }

  // The bytes of the pushed messages, markers left out, one run per message.
  std::vector<Bytes> Pushed() {
    std::vector<Bytes> out;
    DrainInto(events_);
    for (auto& item : std::exchange(items_, {})) {
      EXPECT_EQ(item.ID, 1);
      Bytes b;
      for (const auto& f : item.Data) b.insert(b.end(), f.begin(), f.end());
      if (b.size() == 8 && b[0] == 0x54 && b[1] == 0x03) continue;  // begin and end markers
      out.push_back(std::move(b));
    }
    return out;
  }

  // Pauses pass at once; each is recorded after the items queued before it.
  class OrderClock : public clock::Source {
   public:
    explicit OrderClock(DemoPushes* t) : t_(t) {}
    clock::TimePoint Now() override { return clock::SystemClock::now(); }
    void Sleep(clock::Duration d) override {
      t_->DrainInto(t_->events_);
      t_->events_.push_back(
          "pause " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + "ms");
    }

   private:
    DemoPushes* t_;
  };
  void DrainInto(std::vector<std::string>& out) {
    while (auto item = queue_->Poll()) {
      out.push_back(testing::Hex(item->Data));
      items_.push_back(std::move(*item));
    }
  }
  std::vector<std::string> Events() {
    DrainInto(events_);
    return events_;
  }

  std::shared_ptr<TransmitQueue> queue_ = std::make_shared<TransmitQueue>();
  std::vector<std::string> events_;  // items and pauses in order
  std::vector<TransmitItem> items_;  // the items not yet taken by Pushed()
  struct Install {
    explicit Install(DemoPushes* t) { clock::SetSource(std::make_shared<OrderClock>(t)); }
    ~Install() { clock::SetSource(nullptr); }
  } clock_{this};
};

TEST_F(DemoPushes, BytesOnTheBusGiveEachBlocksChecksum) {
  struct Row {
    const char* name;
    std::function<void(UsbCanSend&)> push;
    const std::atomic<int64_t>& checksum;
    std::function<data::Block()> block;
  } rows[] = {
      {"tea", [](auto& s) { s.TransmitTeaToDevice(); }, data::TeaHashValue, [] { return data::GoodsPanelBlock(0); }},
      {"potion", [](auto& s) { s.TransmitPotionToDevice(); }, data::GoodsHashValue,
       [] { return data::GoodsPanelBlock(1); }},
      {"service", [](auto& s) { s.TransmitServiceToDevice(); }, data::ServeHashValue,
       [] { return data::GoodsPanelBlock(2); }},
      {"time prices", [](auto& s) { s.TransmitGoodsTimePriceToDevice(); }, data::PriceTimeHashValue,
       [] { return data::PriceTableBlock(); }},
      {"cards", [](auto& s) { s.TransmitCardToDevice(); }, data::CardHashValue, [] { return data::CardBlock(); }},
      {"calls", [](auto& s) { s.CallToDevice(); }, data::CallHashValue, [] { return data::CallBlock(); }},
      {"rooms", [](auto& s) { s.RoomToDevice(); }, data::RoomHashValue, [] { return data::RoomBlock(); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_NE(row.checksum.load(), 0) << "the demo venue has data of every block";
    auto s = InitUsnSend(1);
    row.push(s);
    const auto pushed = Pushed();
    int64_t sum = 0;
    std::size_t bytes = 0;
    for (const auto& m : pushed)
      for (uint8_t b : m) sum += b, ++bytes;
    EXPECT_EQ(sum % 65536, row.checksum.load());
    // Message by message the block's bytes, then only the zero fill of the last frame.
    const data::Block block = row.block();
    ASSERT_EQ(pushed.size(), block.size());
    for (std::size_t i = 0; i < block.size(); ++i) {
      ASSERT_GE(pushed[i].size(), block[i].size());
      EXPECT_TRUE(std::equal(block[i].begin(), block[i].end(), pushed[i].begin())) << "message " << i;
      EXPECT_TRUE(std::all_of(pushed[i].begin() + static_cast<long>(block[i].size()), pushed[i].end(),
                              [](uint8_t b) { return b == 0; }));
      EXPECT_LT(pushed[i].size() - block[i].size(), 8u);
    }
  }
}

// Two layouts: the first with two slots at position 0, the second without slots. One
// message per layout, each followed by the block pause.
TEST_F(DemoPushes, CardPushGoldenBytesAndPacing) {
  Answer("/api/k7/card/ts/category/get",
         R"([{"id":"C1","categoryName":"技师","index":1,"shopID":"1001"},)"
         R"({"id":"C2","categoryName":"空","index":2,"shopID":"1001"}])");
  Answer("/api/k7/card/ts/detail/get",
         R"([{"id":"D1","categoryId":"C1","name":"上钟","position":0,"code":1},)"
         R"({"id":"D2","categoryId":"C1","name":"下钟","position":0,"code":2}])");
  data::InitCard(false);
  ASSERT_EQ(data::TsCards()->size(), 2u);
  events_.clear();
  InitUsnSend(1).TransmitCardToDevice();

  auto message = [](Bytes head, std::size_t empty_positions) {
    for (std::size_t i = 0; i < empty_positions; ++i) head.insert(head.end(), {0x00, 0xFF, 0x00});
    MessageBuilder m;
    m.Raw(head);
    return testing::Hex(m.Finish().frames);
  };
  // 85 bytes: header, 上钟 FF 01, 下钟 FF 02, then 23 empty positions.
  const std::string first = message({0x03, 0x00, 0x55, 0x01, 0xC9, 0xCF, 0xD6, 0xD3, 0xFF, 0x01, 0xCF, 0xC2, 0xD6,
                                     0xD3, 0xFF, 0x02},
                                    23);
  // 76 bytes: header and 24 empty positions.
  const std::string second = message({0x03, 0x00, 0x4C, 0x02}, 24);
  EXPECT_EQ(Events(), (std::vector<std::string>{"54 03 06 00 00 00 00 00", "pause 50ms", first, "pause 300ms", second,
                                                "pause 300ms", "pause 50ms", "54 03 07 00 00 00 00 00"}));
  const int64_t sum = (0x03 + 0x55 + 0x01 + 0xC9 + 0xCF + 0xD6 + 0xD3 + 0xFF + 0x01 + 0xCF + 0xC2 + 0xD6 + 0xD3 +
                       0xFF + 0x02 + 23 * 0xFF) +
                      (0x03 + 0x4C + 0x02 + 24 * 0xFF);
  EXPECT_EQ(data::CardHashValue, sum % 65536);
}

}  // namespace
}  // namespace vdr::send
