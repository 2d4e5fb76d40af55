// Base-data pushes: goods panels, time prices, operation cards, calls, rooms, tea sold-out
// marks, the room-state list and the data-version record.
//
// The goods, time-price, card, call and room messages are the data blocks of package data,
// sent byte for byte: the same bytes give the checksums the terminals report back, so the
// push and the checksum cannot drift. A block is built once per push, so one push carries
// one consistent copy of the data even when a refresh replaces the lists meanwhile.
#include <atomic>
#include <chrono>

#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/data/data_block.h"
#include "vodaderav/data/goods.h"
#include "vodaderav/data/load_frame.h"
#include "vodaderav/send/settings.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/protocol/commands.h"

namespace vdr::send {

namespace cmd = protocol::cmd;
namespace {

using std::chrono::milliseconds;

constexpr auto kMarkerPause = milliseconds(50);
constexpr uint8_t kTimePriceKind = 55;
constexpr int kServiceKind = 2;

void PauseInterval() { clock::Sleep(milliseconds(CurrentSettings().intervalMs)); }
void PauseFrameInterval() { clock::Sleep(milliseconds(CurrentSettings().frameIntervalMs)); }

// Marker code base s: 0 tea, 1 potion, 2 service, 3 cards, 4 time prices.
uint8_t MarkerBase(uint8_t kind) { return kind == kTimePriceKind ? 4 : kind; }

struct BracketTexts {
  const char* start;
  const char* end;
};

BracketTexts GoodsTexts(int kind) {
  switch (kind) {
    case 0: return {"开始发送茶水信息到设备【%d】数据哈希值【%d】", "结束发送茶水信息到设备【%d】"};
    case 1: return {"开始发送药水信息到设备【%d】数据哈希值【%d】", "结束发送药水信息到设备【%d】"};
    default: return {"开始发送服务信息到设备【%d】数据哈希值【%d】", "结束发送服务信息到设备【%d】"};
  }
}

const std::atomic<int64_t>& GoodsChecksum(int kind) {
  switch (kind) {
    case 0: return data::TeaHashValue;
    case 1: return data::GoodsHashValue;
    default: return data::ServeHashValue;
  }
}

// A block message goes out exactly as built, length bytes included. A time-price message
// over 255 bytes keeps the low eight bits of its length, as its checksum does: the
// terminal compares the checksum of what it received with the service's, so sending the
// same bytes is what lets it ever agree. It is logged, as the terminal may cut it short.
void SendBlockMessage(UsbCanSend& s, const data::Message& msg) {
  if (msg.empty()) return;
  if (msg[0] == cmd::kGoodsTimePrice && msg.size() > kShortFormMax) {
    qellog::Warnf("设备:%d 项目价格分类[%d] 长度%d 超出一字节长度，长度字节取低8位", s.Address(),
                  msg[2], msg.size());
  }
  MessageBuilder m;
  m.Raw(msg);
  s.SendAsIs(m);
}

}  // namespace

void UsbCanSend::sendBeginBaseData(uint8_t pvType) {
  SendSingle({cmd::kBaseDataMarker, 0x03, static_cast<uint8_t>(2 * MarkerBase(pvType))});
}

void UsbCanSend::sendEndBaseData(uint8_t pvType) {
  SendSingle({cmd::kBaseDataMarker, 0x03, static_cast<uint8_t>(2 * MarkerBase(pvType) + 1)});
}

void UsbCanSend::goodsItemToDevice(int pvType) {
  if (!Mode) return;
  const data::Block block = data::GoodsPanelBlock(pvType);
  // The category list is always there, also for a panel without categories.
  for (std::size_t i = 0; i < block.size(); ++i) {
    if (i > 0) PauseInterval();
    SendBlockMessage(*this, block[i]);
  }
  PauseFrameInterval();
}

void UsbCanSend::goodsTimePriceToDevice() {
  if (!Mode) return;
  for (const auto& msg : data::PriceTableBlock()) {
    PauseInterval();
    SendBlockMessage(*this, msg);
  }
}

void UsbCanSend::smartCardToDevice() {
  if (!Mode) return;
  for (const auto& msg : data::CardBlock()) {
    SendBlockMessage(*this, msg);
    PauseInterval();
  }
}

namespace {

// Start line; a zero checksum (no data) stops there. Begin marker, body, end marker.
template <class Body>
void Bracketed(UsbCanSend& s, uint8_t kind, int64_t checksum, BracketTexts texts, Body body) {
  if (!s.Mode) return;
  const uint8_t address = s.Mode->Address;
  qellog::Infof(texts.start, address, checksum);
  if (checksum == 0) return;
  s.sendBeginBaseData(kind);
  clock::Sleep(kMarkerPause);
  body();
  clock::Sleep(kMarkerPause);
  s.sendEndBaseData(kind);
  qellog::Infof(texts.end, address);
}

void GoodsPush(UsbCanSend& s, int kind) {
  Bracketed(s, static_cast<uint8_t>(kind), GoodsChecksum(kind).load(), GoodsTexts(kind),
            [&] { s.goodsItemToDevice(kind); });
}

}  // namespace

void UsbCanSend::TransmitTeaToDevice() { GoodsPush(*this, 0); }
void UsbCanSend::TransmitPotionToDevice() { GoodsPush(*this, 1); }
void UsbCanSend::TransmitServiceToDevice() { GoodsPush(*this, kServiceKind); }

void UsbCanSend::TransmitGoodsTimePriceToDevice() {
  Bracketed(*this, kTimePriceKind, data::PriceTimeHashValue.load(),
            {"开始发送项目价格和时间到设备【%d】 数据哈希值【%d】", "结束发送项目价格和时间到设备【%d】"},
            [&] { goodsTimePriceToDevice(); });
}

void UsbCanSend::TransmitCardToDevice() {
  Bracketed(*this, 3, data::CardHashValue.load(),
            {"开始发送操作卡信息到设备【%d】 数据哈希值【%d】", "结束发送操作卡信息到设备【%d】"},
            [&] { smartCardToDevice(); });
}

void UsbCanSend::CallToDevice() {
  if (!Mode) return;
  const int64_t checksum = data::CallHashValue.load();
  qellog::Infof("发送呼叫列表到设备【%d】 数据哈希值【%d】", Mode->Address, checksum);
  if (checksum == 0) return;
  for (const auto& msg : data::CallBlock()) SendBlockMessage(*this, msg);  // empty without call types
}

void UsbCanSend::RoomToDevice() {
  if (!Mode) return;
  const int64_t checksum = data::RoomHashValue.load();
  if (checksum == 0) return;
  for (const auto& msg : data::RoomBlock()) SendBlockMessage(*this, msg);
  qellog::Infof("发送房间列表到设备【%d】数据哈希值【%d】", Mode->Address, checksum);
}

void UsbCanSend::sendTeaAppraise(int64_t CategoryIndex, int64_t DetailIndex, bool IsSoldOut) {
  if (!Mode) return;
  TransmitData f{cmd::kBaseDataMarker, 0x06, 0x0A, static_cast<uint8_t>(CategoryIndex + 1), static_cast<uint8_t>(DetailIndex),
                 static_cast<uint8_t>(IsSoldOut ? 1 : 0), 0, 0};
  qellog::Infof("发送茶水估清 第一帧 [%s]", framesHexShow(f));
  SendSingle(f);
}

void UsbCanSend::TransmitTeaAppraiseToDevice(bool sendAll) {
  if (!Mode) return;
  if (sendAll) {
    for (const auto& c : data::GetGoodsCategory(0)) {
      for (const auto& d : data::GetGoodsDetail(c.ID)) {
        sendTeaAppraise(c.Index, d.Index, d.IsSoldOut);
        PauseFrameInterval();
      }
    }
    return;
  }
  std::vector<data::TeaAppraise> records;
  data::TeaAppraiseMap.Range([&](const int64_t&, const data::TeaAppraise& r) {
    records.push_back(r);
    return true;
  });
  for (const auto& r : records) {
    for (const auto& item : r.Data) {
      sendTeaAppraise(r.CategoryIndex, item.DetailIndex, item.IsSoldout);
      PauseFrameInterval();
    }
  }
}

void UsbCanSend::SendRoomStateToDevice(const std::vector<uint8_t>& roomStates) {
  if (!Mode) return;
  MessageBuilder m;
  m.Byte(cmd::kRoomState).Byte(0).Raw(roomStates);
  SendShort(m);
}

void UsbCanSend::TransmitRecListVersion(const tempfile::RecListVersion& v) {
  SendSingle({cmd::kRecListVersion, 0x08, static_cast<uint8_t>(v.VGoods), static_cast<uint8_t>(v.VCard), static_cast<uint8_t>(v.VRoom),
              static_cast<uint8_t>(v.VCall), static_cast<uint8_t>(v.VGoodsOther), 0x00});
}

}  // namespace vdr::send
