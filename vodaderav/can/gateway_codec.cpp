#include "vodaderav/can/gateway_codec.h"

#include <cstring>

#include "qellib/common/clock/clock.h"
#include "qellib/common/qellog/qellog.h"
#include "pkg/setup/setup.h"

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

namespace {
// How long the codec waits for more bytes at a time before it looks at the record's age.
constexpr auto kReadSlice = std::chrono::milliseconds(5);

// Reads bytes into rec[have, want) while the record is younger than `timeout` (measured on
// the service's clock from `start`). Kind timeout once it is older and the socket has been
// silent for a slice; any other read error unchanged.
Status ReadRecordBytes(ltcp::Socket& socket, uint8_t* rec, size_t& have, size_t want, clock::SteadyPoint start,
                       clock::Duration timeout) {
  while (have < want) {
    socket.SetReadDeadline(std::chrono::steady_clock::now() + kReadSlice);
    auto got = socket.Read(rec + have, want - have);
    if (got.ok()) {
      have += got.value();
      continue;
    }
    if (!got.error().Is(ErrorCode::kTimeout)) return got.error();
    if (clock::SteadyNow() - start >= timeout) return got.error();
  }
  return Status::Ok();
}
}  // namespace

clock::Duration GatewayRecordTimeout() {
  const int64_t ms = setup::Config.NetCan.RecordTimeoutMs;
  return std::chrono::milliseconds(ms >= 1 ? ms : kDefaultRecordTimeoutMs);
}

Result<ltcp::MessagePtr> GatewayStreamCodec::Decode(ltcp::Socket& socket) {
  GatewayRecord rec;
  uint64_t skipped = 0;
  const auto episode = [&] {
    if (skipped != 0)
      qellog::Warnf("NET CAN %s 数据错位 已跳过%d字节", socket.RemoteAddr(), skipped);
  };
  const auto timeout = GatewayRecordTimeout();
  for (;;) {
    // The first byte of a record may take as long as the gateway is quiet.
    socket.SetReadDeadline({});
    if (Status st = socket.ReadFull(rec.data(), 1); !st.ok()) {
      episode();
      return st.error();
    }
    auto start = clock::SteadyNow();
    size_t have = 1;
    Status st = Status::Ok();
    for (;;) {
      st = ReadRecordBytes(socket, rec.data(), have, kGatewayHeadSize, start, timeout);
      if (!st.ok() || PlausibleGatewayHead(rec.data())) break;
      // A head the format cannot hold: the record starts one byte further on.
      std::memmove(rec.data(), rec.data() + 1, kGatewayHeadSize - 1);
      have = kGatewayHeadSize - 1;
      ++skipped;
      start = clock::SteadyNow();
    }
    if (st.ok()) st = ReadRecordBytes(socket, rec.data(), have, kGatewayRecordSize, start, timeout);
    if (st.ok()) break;
    if (!st.error().Is(ErrorCode::kTimeout)) {
      socket.SetReadDeadline({});
      episode();
      return st.error();
    }
    // A gateway writes each record whole: one still cut short this late is a fragment
    // (a reset mid-record, line noise), and the next byte to come starts a record.
    skipped += have;
  }
  socket.SetReadDeadline({});
  episode();
  return Decoded(rec);
}

Result<ltcp::Bytes> MyTypeCodec::Encode(const ltcp::Message& msg) {
  if (auto* m = dynamic_cast<const Message*>(&msg)) return m->Serialize();
  return msg.Serialize();
}

}  // namespace vdr::can
