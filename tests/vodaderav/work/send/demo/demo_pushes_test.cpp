// The demo venue's base data, loaded by the real loaders from the fake cloud and pushed to
// one terminal: for every block the bytes on the bus add up to the checksum the loaders
// computed, and they are exactly the block's messages.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "tests/vodaderav/data/cloud_fixture.h"
#include "vodaderav/data/can_smart.h"
#include "vodaderav/data/data_block.h"
#include "vodaderav/data/load_frame.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/work/send/settings.h"
#include "vodaderav/work/send/usb_can_send.h"

namespace vdr::send {
namespace {

class DemoPushes : public data::testing::DemoCloud {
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
    while (auto item = queue_->Poll()) {
      EXPECT_EQ(item->ID, 1);
      Bytes b;
      for (const auto& f : item->Data) b.insert(b.end(), f.begin(), f.end());
      if (b.size() == 8 && b[0] == 0x54 && b[1] == 0x03) continue;  // begin and end markers
      out.push_back(std::move(b));
    }
    return out;
  }

  testkit::FakeClockScope clock_;  // the pushes' pauses pass at once
  std::shared_ptr<TransmitQueue> queue_ = query::Create<TransmitItem>();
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

}  // namespace
}  // namespace vdr::send
