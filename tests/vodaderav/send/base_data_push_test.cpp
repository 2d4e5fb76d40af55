// Base-data pushes over data placed in the stores: markers, bodies, pauses, log lines and
// the byte parity of what goes on the bus with the checksum of the same block.
#include <gtest/gtest.h>

#include "tests/vodaderav/send/send_testkit.h"
#include "vodaderav/data/data_block.h"
#include "vodaderav/data/goods.h"
#include "vodaderav/data/load_frame.h"
#include "vodaderav/service/call.h"
#include "vodaderav/service/room.h"

namespace vdr::send {
namespace {

using Strings = std::vector<std::string>;

// The type ids used below are "0" for tea, "1" for potions and "2" for services. The index goes
// out in the time-price messages, whereas the panels number categories by their position in the
// list.
service::GoodsTsCategory Category(std::string id, std::string type, std::string name, int64_t index) {
  service::GoodsTsCategory c;
  c.ID = std::move(id);
  c.TypeID = std::move(type);
  c.CategoryName = std::move(name);
  c.Index = index;
  return c;
}

service::GoodsTsDetail Item(std::string category, std::string goods, std::string name, int64_t index,
                            double price = 0, double start = 0, bool sold_out = false) {
  service::GoodsTsDetail d;
  // The ID is joined before the two strings are moved from; after the moves their contents could
  // no longer be relied on.
  d.ID = goods + "-" + category;
  d.CategoryID = std::move(category);
  d.GoodsID = std::move(goods);
  d.GoodsName = std::move(name);
  d.Index = index;
  d.GoodsPrice = price;
  d.StartTimes = start;
  d.IsSoldOut = sold_out;
  return d;
}

// Sum of every byte the items carry (the zero fill adds nothing).
int64_t ByteSum(const Strings& items) {
  int64_t sum = 0;
  // Each byte takes three characters, two digits and a space. After the eight bytes of a frame the
  // index is 24, on the bar; stepping back one and then on three lands on 26, the first digit of
  // the next frame.
  for (const auto& item : items)
    for (std::size_t i = 0; i + 1 < item.size(); i += 3)
      if (item[i] != '|') sum += std::stoi(item.substr(i, 2), nullptr, 16);
      else --i;  // skip the " | " separator
  // The sum is kept to 16 bits, so that it can be compared with the stored checksums.
  return sum % 65536;
}

// The tests place records in the stores, recompute the checksums from them, push to terminal 5 and
// compare the recorded bus items and pauses. A test that changes a store directly must refresh the
// matching checksum itself, since the pushes log it and some send nothing when it is 0.
class Pushes : public testing::Bench {
 protected:
  void SetUp() override {
    Bench::SetUp();
    Standard();
    data::ShareMap.Clear();
  }
  // The lists are stored first because the four checksums are computed from them. Kinds 0, 1 and 2
  // are tea, potions and services; time prices have a checksum of their own.
  void Goods(std::vector<service::GoodsTsCategory> cats, std::vector<service::GoodsTsDetail> items,
             std::vector<service::GoodsPlus> plus = {}) {
    data::ShareMap.StoreList(data::kShareGoodsCategory, std::move(cats));
    data::ShareMap.StoreList(data::kShareGoodsDetail, std::move(items));
    data::ShareMap.StoreList(data::kShareGoodsPlus, std::move(plus));
    data::TeaHashValue = data::createGoodsCash(0);
    data::GoodsHashValue = data::createGoodsCash(1);
    data::ServeHashValue = data::createGoodsCash(2);
    data::PriceTimeHashValue = data::createGoodsPriceCash();
  }
  // Entry 0 is the cancel entry and the rest are numbered from 1, so 12 calls end with number 11.
  void Calls(std::size_t n) {
    std::vector<service::Call> calls;
    for (std::size_t i = 0; i < n; ++i) {
      service::Call c;
      c.ShowName = i == 0 ? "取消呼叫" : "呼" + std::to_string(i);
      calls.push_back(c);
    }
    data::ShareMap.StoreList(data::kShareCall, calls);
    data::CallHashValue = data::createCallCash();
  }
  void Rooms(std::size_t n) {
    std::vector<service::RoomInfo> rooms;
    for (std::size_t i = 0; i < n; ++i) {
      service::RoomInfo r;
      r.ShowID = "V" + std::to_string(i);
      rooms.push_back(r);
    }
    data::ShareMap.StoreList(data::kShareRoom, rooms);
    data::RoomHashValue = data::createRoomCash();
  }
  // Sent items without the begin and end markers.
  Strings Body() {
    // The begin and end markers are not part of the checksummed blocks, so they are dropped before
    // the bytes are summed.
    Strings out;
    for (const auto& s : Sent())
      if (s.rfind("54 03 ", 0) != 0) out.push_back(s);
    return out;
  }
};

TEST_F(Pushes, ShopWithoutTeaStillPushesTheEmptyPanel) {
  Goods({}, {});
  // An empty tea list is still a four-byte block, 00 00 04 00, whose length byte makes the sum 4.
  // Being nonzero, it lets the push go ahead.
  EXPECT_EQ(data::TeaHashValue, 4);
  testkit::LogCapture log;
  Sender().TransmitTeaToDevice();
  EXPECT_EQ(EventList(), (Strings{"401 id 5: 54 03 00 00 00 00 00 00", "pause 50ms", "401 id 5: 00 00 04 00 00 00 00 00",
                                  "pause 100ms", "pause 50ms", "401 id 5: 54 03 01 00 00 00 00 00"}));
  EXPECT_EQ(log.Messages(), (Strings{"开始发送茶水信息到设备【5】数据哈希值【4】", "结束发送茶水信息到设备【5】"}));
}

TEST_F(Pushes, TeaPanelOfTheWorkedExample) {
  // The second name has eight characters and is cut to six, which is twelve bytes in the
  // terminal's two-byte encoding. With the first name's four bytes, two FF ends and the four-byte
  // header, the block has 22 bytes, the 16 (hex) in its length.
  Goods({Category("c1", "0", "茶", 7)}, {Item("c1", "g1", "龙井", 1), Item("c1", "g2", "碧螺春茶叶精选款", 2)});
  // The category list sums to 672 and the item block to 3665, together 4337.
  EXPECT_EQ(data::TeaHashValue, 4337);
  Sender().TransmitTeaToDevice();
  EXPECT_EQ(EventList(), (Strings{
                             "401 id 5: 54 03 00 00 00 00 00 00",
                             "pause 50ms",
                             "401 id 5: 00 00 07 00 B2 E8 FF 00",
                             "pause 300ms",
                             "401 id 5: 00 00 16 01 C1 FA BE AE | FF B1 CC C2 DD B4 BA B2 | E8 D2 B6 BE AB FF 00 00",
                             "pause 100ms",
                             "pause 50ms",
                             "401 id 5: 54 03 01 00 00 00 00 00",
                         }));
  EXPECT_EQ(ByteSum(Body()), data::TeaHashValue);
}

TEST_F(Pushes, PotionAndServicePanelsUseTheirKindAndMarkers) {
  // The first byte of each block is the kind, 01 or 02. The markers follow from it: kind k begins
  // with 2k and ends with 2k + 1, so potions use 02 and 03 and services 04 and 05.
  Goods({Category("p", "1", "药", 1), Category("s", "2", "足", 1)}, {Item("p", "g1", "A", 1), Item("s", "g2", "B", 1)});
  testkit::LogCapture log;
  Sender().TransmitPotionToDevice();
  Sender().TransmitServiceToDevice();
  EXPECT_EQ(Sent(), (Strings{"54 03 02 00 00 00 00 00", "01 00 07 00 D2 A9 FF 00", "01 00 06 01 41 FF 00 00",
                             "54 03 03 00 00 00 00 00", "54 03 04 00 00 00 00 00", "02 00 07 00 D7 E3 FF 00",
                             "02 00 06 01 42 FF 00 00", "54 03 05 00 00 00 00 00"}));
  EXPECT_EQ(log.Messages(),
            (Strings{gofmt::Sprintf("开始发送药水信息到设备【5】数据哈希值【%d】", data::GoodsHashValue.load()),
                     "结束发送药水信息到设备【5】",
                     gofmt::Sprintf("开始发送服务信息到设备【5】数据哈希值【%d】", data::ServeHashValue.load()),
                     "结束发送服务信息到设备【5】"}));
}

// Two service categories: the list, then each category after Sync.Interval, then
// Sync.FrameInterval before the end marker. Category names are sent whole, item names cut
// to six characters.
TEST_F(Pushes, ServicePanelPacingAndNameCuts) {
  // The two settings get different values so that the trace shows which one caused each pause; the
  // 50 ms next to the markers does not depend on them.
  settings_.intervalMs = 7;
  settings_.frameIntervalMs = 3;
  // The second category has no items but still gets its header, 02 00 04 02. Indexes 4 and 9 do
  // not appear: the blocks are numbered 01 and 02 by position.
  Goods({Category("s1", "2", "ABCDEFGHIJ", 4), Category("s2", "2", "K", 9)}, {Item("s1", "g1", "abcdefgh", 1)});
  Sender().TransmitServiceToDevice();
  EXPECT_EQ(EventList(), (Strings{
                             "401 id 5: 54 03 04 00 00 00 00 00",
                             "pause 50ms",
                             "401 id 5: 02 00 11 00 41 42 43 44 | 45 46 47 48 49 4A FF 4B | FF 00 00 00 00 00 00 00",
                             "pause 7ms",
                             "401 id 5: 02 00 0B 01 61 62 63 64 | 65 66 FF 00 00 00 00 00",
                             "pause 7ms",
                             "401 id 5: 02 00 04 02 00 00 00 00",
                             "pause 3ms",
                             "pause 50ms",
                             "401 id 5: 54 03 05 00 00 00 00 00",
                         }));
  // 02+11+41..4A+FF+4B+FF, 02+0B+01+61..66+FF, 02+04+02.
  const int64_t sum = (0x02 + 0x11 + (0x41 + 0x4A) * 10 / 2 + 0xFF + 0x4B + 0xFF) +
                      (0x02 + 0x0B + 0x01 + (0x61 + 0x66) * 6 / 2 + 0xFF) + (0x02 + 0x04 + 0x02);
  // The three blocks give 1299, 866 and 8, in all 2173; the length bytes count towards the sum,
  // the zero fill adds nothing.
  EXPECT_EQ(data::ServeHashValue, sum);
}

// Prices truncate to whole numbers, high byte first: 12.9 → 00 0C, 300 → 01 2C; only the
// first item's index is sent; no surcharge gives mask 00.
TEST_F(Pushes, TimePricesTruncateAndPauseBeforeEachCategory) {
  settings_.intervalMs = 11;
  // Each item takes four bytes: two of price, one of time and the surcharge mask. With the
  // four-byte header two items make 12, the 0C. The time is truncated as well, 30.7 to 1E. The
  // second category has no items, so its message stops after three bytes, without an item index.
  Goods({Category("s1", "2", "A", 4), Category("s2", "2", "B", 6)},
        {Item("s1", "g1", "x", 2, 12.9, 30.7), Item("s1", "g2", "y", 3, 300, 90)});
  Sender().goodsTimePriceToDevice();
  EXPECT_EQ(EventList(), (Strings{"pause 11ms", "401 id 5: 37 0C 04 02 00 0C 1E 00 | 01 2C 5A 00 00 00 00 00",
                                  "pause 11ms", "401 id 5: 37 03 06 00 00 00 00 00"}));
}

TEST_F(Pushes, TimePricesOfTheWorkedExample) {
  // Surcharges for levels 1 and 3 set bits 0 and 2 of the mask, 1 + 4 = 05, on the first item; the
  // second has none and gets 00.
  service::GoodsPlus l1, l3;
  l1.GoodsID = l3.GoodsID = "g1";
  l1.LevelID = 1;
  l3.LevelID = 3;
  Goods({Category("s", "2", "服务", 1)}, {Item("s", "g1", "足浴", 1, 298.0, 60), Item("s", "g2", "按摩", 2, 158.5, 45)},
        {l1, l3});
  // The header and first item sum to 177, the second item, its price cut from 158.5 to 158, to
  // 203: together 380.
  EXPECT_EQ(data::PriceTimeHashValue, 380);
  testkit::LogCapture log;
  Sender().TransmitGoodsTimePriceToDevice();
  EXPECT_EQ(EventList(), (Strings{"401 id 5: 54 03 08 00 00 00 00 00", "pause 50ms", "pause 300ms",
                                  "401 id 5: 37 0C 01 01 01 2A 3C 05 | 00 9E 2D 00 00 00 00 00", "pause 50ms",
                                  "401 id 5: 54 03 09 00 00 00 00 00"}));
  EXPECT_EQ(log.Messages(), (Strings{"开始发送项目价格和时间到设备【5】 数据哈希值【380】", "结束发送项目价格和时间到设备【5】"}));
}

TEST_F(Pushes, TimePriceCategoryWithoutGoods) {
  Goods({Category("s", "2", "服务", 9)}, {});
  Sender().goodsTimePriceToDevice();
  // Length 03 covers the command, the length itself and the category index 9; there is no first
  // item whose index could follow.
  EXPECT_EQ(Sent(), (Strings{"37 03 09 00 00 00 00 00"}));
}

// 63 goods make a 256-byte message whose one-byte length wraps to 00. The bus carries the
// block's bytes exactly, so the terminal's checksum of what it got equals the service's.
TEST_F(Pushes, TimePriceOverSixtyTwoGoodsKeepsTheBlockBytes) {
  // The length is 4 + 4 × 63 = 256, whose low byte is 00. Each item adds 100 + 30 to the checksum,
  // so the sum is 8190 plus 55 + 0 + 1 + 1 for the header, 8247.
  std::vector<service::GoodsTsDetail> items;
  for (int i = 0; i < 63; ++i) items.push_back(Item("s", "g" + std::to_string(i), "x", i + 1, 100, 30));
  Goods({Category("s", "2", "服务", 1)}, items);
  testkit::LogCapture log;
  Sender().goodsTimePriceToDevice();
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].substr(0, 8), "37 00 01");
  EXPECT_EQ(std::count(sent[0].begin(), sent[0].end(), '|'), 31);  // 256 bytes: 32 frames
  EXPECT_EQ(ByteSum(sent), data::PriceTimeHashValue);
  EXPECT_TRUE(log.Contains("设备:5 项目价格分类[1] 长度256 超出一字节长度，长度字节取低8位"));

  items.pop_back();  // 62 goods: 252 bytes, no wrap, no warning
  // Storing the list again recomputes the checksum too; changing the local vector alone would
  // leave the 63 goods in the store.
  Goods({Category("s", "2", "服务", 1)}, items);
  events_->Clear();
  // A fresh capture is needed because the first one already holds the warning of the 63-item push.
  testkit::LogCapture quiet;
  Sender().goodsTimePriceToDevice();
  EXPECT_EQ(Sent()[0].substr(0, 8), "37 FC 01");
  EXPECT_TRUE(quiet.Messages().empty());
}

TEST_F(Pushes, ZeroChecksumLogsTheStartAndSendsNothing) {
  Goods({Category("t", "0", "茶", 1)}, {});  // no service category: time prices 0
  EXPECT_EQ(data::PriceTimeHashValue, 0);
  testkit::LogCapture log;
  Sender().TransmitGoodsTimePriceToDevice();
  Sender().TransmitCardToDevice();
  Sender().CallToDevice();
  Sender().RoomToDevice();
  EXPECT_TRUE(EventList().empty());
  // Four pushes leave three lines: the room push logs nothing at checksum 0, while the other three
  // write their line before they stop.
  EXPECT_EQ(log.Messages(), (Strings{"开始发送项目价格和时间到设备【5】 数据哈希值【0】",
                                     "开始发送操作卡信息到设备【5】 数据哈希值【0】", "发送呼叫列表到设备【5】 数据哈希值【0】"}));
}

TEST_F(Pushes, CallListOfTheWorkedExample) {
  std::vector<service::Call> calls(2);
  calls[0].ShowName = "取消呼叫";
  calls[1].ShowName = "茶水";
  data::ShareMap.StoreList(data::kShareCall, calls);
  data::CallHashValue = data::createCallCash();
  // The block has 19 bytes, hex 13: a four-byte header, names of eight and four bytes with an FF
  // after each, and a closing FF for the list. All of them sum to 3221.
  EXPECT_EQ(data::CallHashValue, 3221);
  testkit::LogCapture log;
  Sender().CallToDevice();
  EXPECT_EQ(EventList(), (Strings{"401 id 5: 04 00 13 00 C8 A1 CF FB | BA F4 BD D0 FF B2 E8 CB | AE FF FF 00 00 00 00 00"}));
  EXPECT_EQ(log.Messages(), (Strings{"发送呼叫列表到设备【5】 数据哈希值【3221】"}));
}

TEST_F(Pushes, CallListClosesBelowTwelveEntries) {
  Calls(11);
  Sender().CallToDevice();
  auto eleven = Sent();
  // This copy must be taken before the list grows, because storing 12 calls overwrites the
  // checksum.
  const int64_t eleven_sum = data::CallHashValue;
  Calls(12);
  events_->Clear();
  Sender().CallToDevice();
  auto twelve = Sent();
  ASSERT_EQ(eleven.size(), 1u);
  ASSERT_EQ(twelve.size(), 1u);
  EXPECT_EQ(ByteSum(eleven), eleven_sum);
  // Entry "呼11" adds 4 bytes + FF; the closing FF goes away at 12.
  const auto len = [](const std::string& s) { return std::stoi(s.substr(3, 2) + s.substr(6, 2), nullptr, 16); };
  // The length is read from the second and third bytes, high byte first. The new entry adds five
  // bytes and the lost closing FF takes one away, hence 4.
  EXPECT_EQ(len(twelve[0]), len(eleven[0]) + 4);
  EXPECT_EQ(ByteSum(twelve), data::CallHashValue);
}

TEST_F(Pushes, RoomListGoldenBytes) {
  Rooms(2);  // V0, V1
  Sender().RoomToDevice();
  // Length 0B is the four-byte header, two names of two bytes with an FF each, and the closing FF:
  // 4 + 6 + 1 = 11.
  EXPECT_EQ(EventList(), (Strings{"401 id 5: 05 00 0B 00 56 30 FF 56 | 31 FF FF 00 00 00 00 00"}));
}

TEST_F(Pushes, RoomListAndItsLogLine) {
  Rooms(149);
  testkit::LogCapture log;
  Sender().RoomToDevice();
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(ByteSum(sent), data::RoomHashValue);
  EXPECT_EQ(log.Messages(), (Strings{gofmt::Sprintf("发送房间列表到设备【5】数据哈希值【%d】", data::RoomHashValue.load())}));
  // 149 rooms end with the last room's FF and the closing FF.
  const Bytes block = data::RoomBlock()[0];
  EXPECT_EQ(block[block.size() - 1], 0xFF);
  EXPECT_EQ(block[block.size() - 2], 0xFF);
  Rooms(150);
  // At 150 rooms the closing FF is gone, so the byte before the final FF is the last digit of
  // V149.
  EXPECT_NE(data::RoomBlock()[0].rbegin()[1], 0xFF);
}

TEST_F(Pushes, TeaSoldOutMarksFromTheGoods) {
  Goods({Category("t", "0", "茶", 1)}, {Item("t", "g1", "龙井", 5, 0, 0, true), Item("t", "g2", "普洱", 6)});
  testkit::LogCapture log;
  // With true the marks come from the stored goods. Each item gets a frame of its own, with its
  // index and 01 for sold out or 00 for available, so an available item is sent as well. The first
  // category goes as 02.
  Sender().TransmitTeaAppraiseToDevice(true);
  EXPECT_EQ(EventList(), (Strings{"401 id 5: 54 06 0A 02 05 01 00 00", "pause 100ms", "401 id 5: 54 06 0A 02 06 00 00 00",
                                  "pause 100ms"}));
  EXPECT_EQ(log.Messages(), (Strings{"发送茶水估清 第一帧 [[54 06 0A 02 05 01 00 00]]",
                                     "发送茶水估清 第一帧 [[54 06 0A 02 06 00 00 00]]"}));
}

TEST_F(Pushes, TeaSoldOutMarksFromTheStoredRecords) {
  // With false the marks come from this map instead. Record 3 goes out as 04, one higher than its
  // number, followed by each item's index and state.
  data::TeaAppraiseMap.Store(3, data::TeaAppraise{3, {{1, true}, {2, false}}});
  Sender().TransmitTeaAppraiseToDevice(false);
  EXPECT_EQ(EventList(), (Strings{"401 id 5: 54 06 0A 04 01 01 00 00", "pause 100ms", "401 id 5: 54 06 0A 04 02 00 00 00",
                                  "pause 100ms"}));
}

TEST_F(Pushes, RoomStatesAndDataVersion) {
  auto s = Sender();
  // The seven states are sent in the order given, after the command and a length of 2 + 7 = 09.
  s.SendRoomStateToDevice({4, 3, 0, 1, 2, 2, 1});
  tempfile::RecListVersion v;
  // 261 is 256 + 5 and does not fit the single byte it gets, so 05 goes out.
  v.VGoods = 1, v.VCard = 2, v.VRoom = 3, v.VCall = 4, v.VGoodsOther = 261;
  s.TransmitRecListVersion(v);
  EXPECT_EQ(Sent(), (Strings{"33 09 04 03 00 01 02 02 | 01 00 00 00 00 00 00 00", "26 08 01 02 03 04 05 00"}));
}

TEST_F(Pushes, MarkersOfEveryKind) {
  auto s = Sender();
  // Kind 55 is hex 37, the command byte of the time prices. It does not follow the doubling of
  // kinds 0 to 3 but has the markers 08 and 09.
  for (uint8_t k : {0, 1, 2, 3, 55}) {
    s.sendBeginBaseData(k);
    s.sendEndBaseData(k);
  }
  EXPECT_EQ(Sent(), (Strings{"54 03 00 00 00 00 00 00", "54 03 01 00 00 00 00 00", "54 03 02 00 00 00 00 00",
                             "54 03 03 00 00 00 00 00", "54 03 04 00 00 00 00 00", "54 03 05 00 00 00 00 00",
                             "54 03 06 00 00 00 00 00", "54 03 07 00 00 00 00 00", "54 03 08 00 00 00 00 00",
                             "54 03 09 00 00 00 00 00"}));
}

TEST_F(Pushes, AddressZeroReachesEveryChannel) {
  AddChannel(2, 4, 0, 2);
  Calls(2);
  InitUsnSend(0).CallToDevice();
  // Both channels must carry the same bytes, and the next check rules out that they match merely
  // by being empty.
  EXPECT_EQ(Sent("401"), Sent("402"));
  EXPECT_EQ(Sent("401").size(), 1u);
}

TEST_F(Pushes, UnknownTerminalDoesNothingAtAll) {
  Goods({}, {});
  // Calls and rooms are stored so that their checksums are not 0; the silence below then comes
  // from the unknown address 42 and not from an empty list.
  Calls(2);
  Rooms(2);
  auto s = InitUsnSend(42);
  testkit::LogCapture log;
  s.TransmitTeaToDevice();
  s.TransmitGoodsTimePriceToDevice();
  s.TransmitCardToDevice();
  s.CallToDevice();
  s.RoomToDevice();
  s.TransmitTeaAppraiseToDevice(true);
  s.SendRoomStateToDevice({1});
  s.TransmitRecListVersion({});
  EXPECT_TRUE(EventList().empty());
  // Even the start lines are missing, which the time-price and card pushes write for a known
  // terminal with checksum 0.
  EXPECT_TRUE(log.Messages().empty());
}

}  // namespace
}  // namespace vdr::send
