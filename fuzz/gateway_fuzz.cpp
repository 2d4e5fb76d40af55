// The CAN side's inbound path: gateway records (13 bytes each) become frames, frames are
// reassembled per address into terminal messages, and every message goes through each
// inbound decoder. The bytes are the records of one gateway connection, cut as the gateway
// link's codec cuts them (CutGatewayStream), damaged records dropping the message under way
// from their address; time moves on by the first data byte of each record, so that
// partial messages also expire.
#include <cstdint>
#include <cstring>

#include "vodaderav/can/decode.h"
#include "vodaderav/can/frame.h"
#include "vodaderav/can/gateway_codec.h"

namespace {

using namespace vdr;
using namespace vdr::can;

void Decode(const ReceiveDataFrame& f) {
  (void)decodeBusiness(f);
  (void)transSmartFirstConfig(f);
  (void)transSmartSencondConfig(f);
  (void)transCMDRecDoorCard(f);
  (void)transRecSmartModeStateRead(f);
  (void)transRecSmartPowerConsumption(f);
  (void)transRecCMDRoomStatusErrorRestn(f);
  if (f.Data.empty()) return;  // the first-frame decoders expect the header frame
  (void)transCMDRecCall(f);
  (void)transCMDRecCard(f);
  (void)transRecSerialNumber(f);
  (void)transRecVersion(f);
  (void)transRecTemperature(f);
  (void)recUpdateBaseData(f);
  (void)transRecCenterConsoleState(f);
  (void)recModuleUpgrade(f);
  (void)transCMDRecRCCall(f);
}

bool InstallLookups() {
  // Stand-ins for the base data, so that no registry is needed.
  SetLookups({[](uint8_t i) -> std::optional<service::Call> {
                if (i % 2 == 1) return service::Call{i, "加水", "3", "请加水", "", "", "", 1};
                return std::nullopt;
              },
              [](uint8_t k, uint8_t c, uint8_t d) { return std::to_string(k) + ":" + std::to_string(c) + ":" + std::to_string(d); },
              [](uint8_t a, uint8_t i) { return std::make_pair(std::to_string(a) + "-" + std::to_string(i), std::string("V")); }});
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool installed = InstallLookups();
  (void)installed;
  Reassembler reassembler(1, 1);
  clock::TimePoint now{};
  // The bytes are cut as the gateway link's codec cuts them, all of them at hand and
  // nothing after them.
  bool aligned = true;
  for (std::size_t off = 0; off < size;) {
    // A cut that waits asks for more than is at hand (else the codec would wait forever).
    const GatewayCut waiting = CutGatewayStream(data + off, size - off, aligned, false);
    if (waiting.skip == 0 && !waiting.record && waiting.need <= size - off) __builtin_trap();
    const GatewayCut cut = CutGatewayStream(data + off, size - off, aligned, true);
    if (cut.skip != 0) {
      if (cut.skip > size - off) __builtin_trap();
      // A damaged record drops the message under way from its address, as the channel does.
      if (cut.damaged && PlausibleGatewayHead(data + off)) reassembler.Drop(data[off + 4]);
      off += cut.skip;
      aligned = false;
      continue;
    }
    if (!cut.record) __builtin_trap();  // with nothing more to come a cut always decides
    GatewayRecord rec;
    std::memcpy(rec.data(), data + off, kGatewayRecordSize);
    off += kGatewayRecordSize;
    aligned = true;
    auto frame = DecodeGatewayRecord(rec, 0);
    (void)EncodeGatewayRecord(frame);
    now += std::chrono::milliseconds(rec[5] & 0x0F) * 100;
    reassembler.Sweep(now);
    if (auto msg = reassembler.Feed(frame, now)) Decode(*msg);
  }
  return 0;
}
