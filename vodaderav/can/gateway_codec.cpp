#include "vodaderav/can/gateway_codec.h"

#include <cstring>

#include "qellib/common/clock/clock.h"
#include "qellib/common/qellog/qellog.h"

namespace vdr::can {

vci::VCI_CAN_OBJ DecodeGatewayRecord(const GatewayRecord& rec, uint32_t timeStamp) {
  vci::VCI_CAN_OBJ f{};
  const uint8_t info = rec[0];
  const bool extended = (info & 0x80) != 0;
  f.ExternFlag = extended ? 1 : 0;
  f.RemoteFlag = (info & 0x40) != 0 ? 1 : 0;
  f.TimeStamp = timeStamp;
  const uint32_t i1 = rec[1], i2 = rec[2], i3 = rec[3], i4 = rec[4];
  const uint32_t v = extended ? (i1 << 6) | (i2 << 4) | (i3 << 2) | i4 : ((i3 << 2) & 7) | i4;
  if (v == kEmptyGatewayID) {
    f.ID = 0;
    f.DataLen = 0;
    return f;
  }
  f.DataLen = 8;
  f.ID = static_cast<uint8_t>(v);
  std::memcpy(f.Data, rec.data() + 5, 8);
  return f;
}

GatewayRecord EncodeGatewayRecord(const vci::VCI_CAN_OBJ& f) {
  GatewayRecord r{};
  r[0] = static_cast<uint8_t>((f.ExternFlag ? 0x80 : 0) | (f.RemoteFlag ? 0x40 : 0) | (f.DataLen & 0x0F));
  r[4] = f.ID;
  std::memcpy(r.data() + 5, f.Data, 8);
  return r;
}

bool PlausibleGatewayHead(const uint8_t* h) {
  const uint8_t info = h[0];
  if ((info & 0x30) != 0 || (info & 0x0F) > 8) return false;
  if ((info & 0x80) != 0) return h[1] <= 0x1F;    // 29-bit identifier
  return h[1] == 0 && h[2] == 0 && h[3] <= 0x07;  // 11-bit identifier
}

Result<ltcp::Bytes> Message::Serialize() const {
  GatewayRecord r = EncodeGatewayRecord(Content);
  return ltcp::Bytes(r.begin(), r.end());
}

namespace {
Result<ltcp::MessagePtr> Decoded(const GatewayRecord& rec) {
  const auto now = static_cast<uint32_t>(clock::Unix(clock::Now()));
  return ltcp::MessagePtr(std::make_shared<Message>(DecodeGatewayRecord(rec, now)));
}
}  // namespace

Result<ltcp::MessagePtr> MyTypeCodec::Decode(ltcp::Socket& socket) {
  GatewayRecord rec;
  // The information byte and identifier first, then the data: the 13 bytes are always
  // consumed together.
  if (Status st = socket.ReadFull(rec.data(), 5); !st.ok()) return st.error();
  if (Status st = socket.ReadFull(rec.data() + 5, 8); !st.ok()) return st.error();
  return Decoded(rec);
}

Result<ltcp::MessagePtr> GatewayStreamCodec::Decode(ltcp::Socket& socket) {
  GatewayRecord rec;
  if (Status st = socket.ReadFull(rec.data(), kGatewayHeadSize); !st.ok()) return st.error();
  uint64_t skipped = 0;
  const auto episode = [&] {
    if (skipped != 0)
      qellog::Warnf("NET CAN %s 数据错位 已跳过%d字节", socket.RemoteAddr(), skipped);
  };
  while (!PlausibleGatewayHead(rec.data())) {
    std::memmove(rec.data(), rec.data() + 1, kGatewayHeadSize - 1);
    ++skipped;
    if (Status st = socket.ReadFull(rec.data() + kGatewayHeadSize - 1, 1); !st.ok()) {
      episode();
      return st.error();
    }
  }
  episode();
  if (Status st = socket.ReadFull(rec.data() + kGatewayHeadSize, 8); !st.ok()) return st.error();
  return Decoded(rec);
}

Result<ltcp::Bytes> MyTypeCodec::Encode(const ltcp::Message& msg) {
  if (auto* m = dynamic_cast<const Message*>(&msg)) return m->Serialize();
  return msg.Serialize();
}

}  // namespace vdr::can
