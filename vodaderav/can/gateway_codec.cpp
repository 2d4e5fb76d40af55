#include "vodaderav/can/gateway_codec.h"

#include <algorithm>
#include <cstring>
#include <optional>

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

namespace {

constexpr size_t R = kGatewayRecordSize;

// Whether what is at hand of the record at `at` fits (a prefix fits when the whole may).
bool FitsAt(const uint8_t* b, size_t n, size_t at) { return at >= n || FitsGatewayRecord(b + at, n - at); }

// An alignment other than the one the stream has, within two records of its head: the
// first offset k (not 0 or 13) where two records in a row fit, or, when the stream is
// quiet, one record that fits with nothing after it but a prefix that fits. 0 when none.
size_t OtherAlignment(const uint8_t* b, size_t n, bool quiet) {
  for (size_t k = 1; k < 2 * R && k + R <= n; ++k) {
    if (k == R || !FitsGatewayRecord(b + k, R)) continue;
    if (k + 2 * R <= n ? FitsGatewayRecord(b + k + R, R) : quiet && FitsAt(b, n, k + R)) return k;
  }
  return 0;
}

// The record at the head of an aligned stream.
GatewayCut CutAligned(const uint8_t* b, size_t n, bool quiet) {
  if (n < R) return quiet ? GatewayCut{n, false, false, 0, false} : GatewayCut{0, false, false, R, false};
  const size_t after = std::min(n - R, R);
  if (after > 0 && FitsGatewayRecord(b + R, after)) {
    // What follows fits: a head of it is enough to confirm the record.
    if (after >= kGatewayHeadSize || quiet) return {0, false, true, 0, false};
    return {0, false, false, R + kGatewayHeadSize, true};
  }
  if (after == 0) return quiet ? GatewayCut{0, false, true, 0, false} : GatewayCut{0, false, false, R + 1, true};
  // What follows does not fit: a record of another shape, or the stream was cut or doubled.
  if (const size_t k = OtherAlignment(b, n, quiet); k != 0) return {k, true, false, 0, false};
  // The alignment goes on fitting a record further: the one after this is of another shape.
  if (n >= 2 * R + kGatewayHeadSize && FitsAt(b, std::min(n, 3 * R), 2 * R)) return {0, false, true, 0, false};
  // The bytes after it are no whole record yet: they either complete one in the record's
  // time or show this one damaged; shortly, when another alignment explains them already.
  if (n < 2 * R) {
    if (quiet) return {R, true, false, 0, false};
    return {0, false, false, 2 * R, OtherAlignment(b, n, true) != 0};
  }
  // No other alignment does better, and none can with what is at hand: records as they stand.
  if (n >= 4 * R || quiet) return {0, false, true, 0, false};
  return {0, false, false, n < 2 * R + kGatewayHeadSize ? 2 * R + kGatewayHeadSize : 4 * R, true};
}

// A new alignment at the head of a stream that has lost its own.
GatewayCut CutMisaligned(const uint8_t* b, size_t n, bool quiet) {
  if (!FitsGatewayRecord(b, std::min(n, R))) return {1, false, false, 0, false};
  if (n < R) return quiet ? GatewayCut{n, false, false, 0, false} : GatewayCut{0, false, false, R, false};
  if (!FitsAt(b, std::min(n, 2 * R), R)) return {1, false, false, 0, false};
  if (n >= 2 * R || quiet) return {0, false, true, 0, false};
  return {0, false, false, 2 * R, true};
}

}  // namespace

GatewayCut CutGatewayStream(const uint8_t* b, size_t n, bool aligned, bool quiet) {
  if (n == 0) return {0, false, false, 1, false};
  return aligned ? CutAligned(b, n, quiet) : CutMisaligned(b, n, quiet);
}

vci::VCI_CAN_OBJ DroppedMarker(uint8_t address) {
  vci::VCI_CAN_OBJ f{};
  f.ID = address;
  f.RemoteFlag = 1;
  f.Reserved[0] = 0xDD;
  return f;
}

bool IsDroppedMarker(const vci::VCI_CAN_OBJ& f) { return f.RemoteFlag != 0 && f.DataLen == 0 && f.Reserved[0] == 0xDD; }

Result<ltcp::Bytes> Message::Serialize() const {
  GatewayRecord r = EncodeGatewayRecord(Content);
  return ltcp::Bytes(r.begin(), r.end());
}

namespace {
Result<ltcp::MessagePtr> Decoded(const GatewayRecord& rec, std::vector<uint8_t> dropped = {}) {
  const auto now = static_cast<uint32_t>(clock::Unix(clock::Now()));
  auto m = std::make_shared<Message>(DecodeGatewayRecord(rec, now));
  m->Dropped = std::move(dropped);
  return ltcp::MessagePtr(std::move(m));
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
  std::vector<uint8_t> dropped;  // addresses of the damaged records
  const auto episode = [&] {
    if (skipped == 0) return;
    if (dropped.empty()) {
      qellog::Warnf("NET CAN %s 数据错位 已跳过%d字节", socket.RemoteAddr(), skipped);
    } else {
      qellog::Warnf("NET CAN %s 数据错位 已跳过%d字节 丢弃受损记录%d条", socket.RemoteAddr(), skipped, dropped.size());
    }
  };
  const auto timeout = GatewayRecordTimeout();
  bool aligned = true, quiet = false;
  std::optional<Error> ended;  // the stream has ended: what is at hand is all there is
  size_t waitingFor = 0;  // the bytes the cut last needed, and since when: on the
  // service's clock for a record's rest, in real time for how the bytes of one write arrive
  auto since = clock::SteadyNow();
  auto sinceReal = std::chrono::steady_clock::now();
  for (;;) {
    const auto [bytes, n] = socket.Buffered();
    const GatewayCut cut = CutGatewayStream(bytes, n, aligned, quiet);
    if (cut.skip != 0) {
      // A record whose head no terminal sends was stray bytes more likely than a frame.
      if (cut.damaged && PlausibleGatewayHead(bytes)) dropped.push_back(bytes[4]);
      socket.Consume(cut.skip);
      skipped += cut.skip;
      aligned = false;
      quiet = ended.has_value();
      waitingFor = 0;
      continue;
    }
    if (cut.record) {
      GatewayRecord rec;
      std::memcpy(rec.data(), bytes, kGatewayRecordSize);
      socket.Consume(kGatewayRecordSize);
      socket.SetReadDeadline({});
      episode();
      return Decoded(rec, std::move(dropped));
    }
    Status st = Status::Ok();
    if (ended) {
      st = *ended;
    } else if (n == 0) {
      // The first byte of a record may take as long as the gateway is quiet.
      socket.SetReadDeadline({});
      st = socket.Fill(1);
    } else {
      if (cut.need != waitingFor) {
        waitingFor = cut.need;
        since = clock::SteadyNow();
        sinceReal = std::chrono::steady_clock::now();
      }
      // A record begun waits for its rest; a whole one, shortly, for what follows it.
      const auto slice = cut.confirm ? sinceReal + kGatewayQuiet : std::chrono::steady_clock::now() + kReadSlice;
      socket.SetReadDeadline(slice);
      st = socket.Fill(cut.need);
      if (!st.ok() && st.error().Is(ErrorCode::kTimeout)) {
        st = Status::Ok();
        quiet = cut.confirm ? std::chrono::steady_clock::now() >= slice : clock::SteadyNow() - since >= timeout;
      }
    }
    if (!st.ok() && n != 0 && !ended) {
      // The bytes at hand are cut as on a quiet stream first.
      ended = st.error();
      quiet = true;
      continue;
    }
    if (!st.ok() || ended) {
      socket.SetReadDeadline({});
      episode();
      return ended ? *ended : st.error();
    }
  }
}

Result<ltcp::Bytes> MyTypeCodec::Encode(const ltcp::Message& msg) {
  if (auto* m = dynamic_cast<const Message*>(&msg)) return m->Serialize();
  return msg.Serialize();
}

}  // namespace vdr::can
