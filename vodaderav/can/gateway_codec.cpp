#include "vodaderav/can/gateway_codec.h"

#include <algorithm>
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

bool FitsGatewayRecord(const uint8_t* b, size_t n) {
  n = std::min(n, kGatewayRecordSize);
  if (n == 0) return true;
  const uint8_t info = b[0];
  if ((info & 0x30) != 0 || (info & 0x0F) > 8) return false;
  // 00 00 00 a, or the empty frame 00 FF 00 00 of an extended frame.
  const bool extended = (info & 0x80) != 0;
  const bool empty = extended && n > 2 && b[2] == 0xFF;
  // A frame without data bytes carries no message: no terminal sends one (and a run of
  // zero bytes is never taken for a record).
  if ((info & 0x0F) == 0 && !(extended && (n <= 2 || empty))) return false;
  if (n > 1 && b[1] != 0) return false;
  if (n > 2 && b[2] != 0 && !empty) return false;
  if (n > 3 && b[3] != 0) return false;
  if (empty) return n <= 4 || b[4] == 0;  // no data is read from it
  for (size_t i = kGatewayHeadSize + (info & 0x0F); i < n; ++i)
    if (b[i] != 0) return false;  // terminals leave the bytes past the length code zero
  return true;
}

GatewayCut CutGatewayStream(const uint8_t* b, size_t n, bool aligned, bool quiet) {
  constexpr size_t R = kGatewayRecordSize;
  if (n == 0) return {0, false, 1};
  if (!FitsGatewayRecord(b, n)) return {1, false, 0};
  if (n < R) return quiet ? GatewayCut{n, false, 0} : GatewayCut{0, false, R};
  const bool nextFits = FitsGatewayRecord(b + R, n - R);
  if (aligned) {
    // A fragment joined to the start of a record fits as a record too; the bytes at hand
    // tell it by the record after it, when two records in a row fit a few bytes on.
    if (n >= 2 * R && !nextFits)
      for (size_t k = 1; k < R && k + 2 * R <= n; ++k)
        if (FitsGatewayRecord(b + k, R) && FitsGatewayRecord(b + k + R, R)) return {k, false, 0};
    return {0, true, 0};
  }
  if (!nextFits) return {1, false, 0};
  if (n >= 2 * R || quiet) return {0, true, 0};
  return {0, false, 2 * R};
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
// How long the codec waits for more bytes at a time before it looks at the clock.
constexpr auto kReadSlice = std::chrono::milliseconds(5);
}  // namespace

clock::Duration GatewayRecordTimeout() {
  const int64_t ms = setup::Config.NetCan.RecordTimeoutMs;
  return std::chrono::milliseconds(ms >= 1 ? ms : kDefaultRecordTimeoutMs);
}

Result<ltcp::MessagePtr> GatewayStreamCodec::Decode(ltcp::Socket& socket) {
  uint64_t skipped = 0;
  const auto episode = [&] {
    if (skipped != 0)
      qellog::Warnf("NET CAN %s 数据错位 已跳过%d字节", socket.RemoteAddr(), skipped);
  };
  const auto timeout = GatewayRecordTimeout();
  bool aligned = true, quiet = false;
  size_t waitingFor = 0;  // the bytes the cut last needed, and since when
  auto since = clock::SteadyNow();
  for (;;) {
    const auto [bytes, n] = socket.Buffered();
    const GatewayCut cut = CutGatewayStream(bytes, n, aligned, quiet);
    if (cut.skip != 0) {
      socket.Consume(cut.skip);
      skipped += cut.skip;
      aligned = quiet = false;
      waitingFor = 0;
      continue;
    }
    if (cut.record) {
      GatewayRecord rec;
      std::memcpy(rec.data(), bytes, kGatewayRecordSize);
      socket.Consume(kGatewayRecordSize);
      socket.SetReadDeadline({});
      episode();
      return Decoded(rec);
    }
    Status st = Status::Ok();
    if (n == 0) {
      // The first byte of a record may take as long as the gateway is quiet.
      socket.SetReadDeadline({});
      st = socket.Fill(1);
    } else {
      if (cut.need != waitingFor) {
        waitingFor = cut.need;
        since = clock::SteadyNow();
      }
      // A record begun waits for its rest; a whole one of a new alignment, shortly, for the
      // record after it.
      const auto wait = cut.need > kGatewayRecordSize ? std::min<clock::Duration>(kGatewayConfirmWait, timeout) : timeout;
      socket.SetReadDeadline(std::chrono::steady_clock::now() + kReadSlice);
      st = socket.Fill(cut.need);
      if (!st.ok() && st.error().Is(ErrorCode::kTimeout)) {
        st = Status::Ok();
        quiet = clock::SteadyNow() - since >= wait;
      }
    }
    if (!st.ok()) {
      socket.SetReadDeadline({});
      episode();
      return st.error();
    }
  }
}

Result<ltcp::Bytes> MyTypeCodec::Encode(const ltcp::Message& msg) {
  if (auto* m = dynamic_cast<const Message*>(&msg)) return m->Serialize();
  return msg.Serialize();
}

}  // namespace vdr::can
