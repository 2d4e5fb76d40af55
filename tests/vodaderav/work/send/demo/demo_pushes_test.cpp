// The demo venue's base data, loaded by the real loaders from the fake cloud and pushed to
// one terminal: for every block the bytes on the bus add up to the checksum the loaders
// computed, and they are exactly the block's messages.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "pkg/common/common.h"
#include "pkg/db/db.h"
#include "tests/vodaderav/work/send/send_testkit.h"
#include "tools/fakecloud/fakecloud.h"
#include "vodaderav/data/data_block.h"
#include "vodaderav/data/load_frame.h"
#include "vodaderav/data/local/tea_appraise.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/service/endpoints.h"

namespace vdr::send {
namespace {

class DemoPushes : public testing::Bench {
 protected:
  void SetUp() override {
    Bench::SetUp();
    auto loaded = cloud_.LoadVenue(testkit::SourceDir() + "/tools/fakecloud/venues/demo");
    ASSERT_TRUE(loaded.ok()) << loaded.ErrorText();
    ASSERT_TRUE(cloud_.Start().ok());
    service::Endpoints e;
    e.Server = e.HardwareServer = e.AuxiliaryServer = e.FennServer = cloud_.BaseURL();
    service::SetEndpoints(e);
    common::SetCurTenantID(12);
    common::SetCurShopID("1001");
    common::SetCurShopCode("S1");
    ASSERT_TRUE(db::Setup(true, "usbcan.db").ok());
    local::TeaAppraiseService().InitData(local::TeaAppraiseList{{}, local::Instant::Now()});
    data::InitParameters(true);
    data::InitBaseData(true);
    // Terminal 1's channel, connected, with its send queue.
    auto smart = data::CanSmartMap.Load("1");
    ASSERT_TRUE(smart);
    auto can = data::CanMap.Load(smart->CanListID);
    ASSERT_TRUE(can);
    can->IsConn = can->IsExistsSmart = true;
    data::CanMap.Store(can->AutoID, *can);
    TransmitDrive d{can->CanIndex, can->DevType, can->DevIndex};
    key_ = d.GetKey();
    TransmitDataFrameMap().Store(key_, query::Create<TransmitItem>());
    queue_keys_.push_back(key_);
  }
  void TearDown() override {
    cloud_.Stop();
    Bench::TearDown();
  }

  // The bytes of the pushed messages, markers left out, as one run per message.
  std::vector<Bytes> Pushed() {
    std::vector<Bytes> out;
    for (const auto& item : Sent(key_)) {
      Bytes b;
      for (std::size_t i = 0; i < item.size(); i += 3) {
        if (item[i] == '|') { --i; continue; }
        b.push_back(static_cast<uint8_t>(std::stoi(item.substr(i, 2), nullptr, 16)));
      }
      if (b.size() == 8 && b[0] == 0x54 && b[1] == 0x03) continue;  // begin and end markers
      out.push_back(std::move(b));
    }
    return out;
  }

  testkit::TempWorkDir dir_;
  fakecloud::FakeCloud cloud_;
  std::string key_;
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
    events_->list.clear();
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
