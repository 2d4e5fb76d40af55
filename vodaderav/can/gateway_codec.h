// The network CAN gateway's wire unit: one CAN frame as 13 bytes, no framing between
// records, in both directions.
//
//   byte 0     frame information: bit 7 extended, bit 6 remote, bits 3-0 length code
//   bytes 1-4  identifier i1 i2 i3 i4
//   bytes 5-12 the eight data bytes
//
// Received identifiers are read as the gateways write them: extended
// (i1<<6)|(i2<<4)|(i3<<2)|i4, standard ((i3<<2)&7)|i4; for terminal addresses (i1 = i2 =
// i3 = 0) both give i4. The value 0xFF0 marks an empty frame (ID 0, DataLen 0, no data).
// Sent identifiers are 00 00 00 ID.
//
// Records follow one another with nothing between them, so one stray or lost byte would
// cut every later record one byte off. The gateway link reads with GatewayStreamCodec.
// While the stream is aligned, every 13 bytes are a record, decoded as above whatever their
// shape. What a terminal channel's record looks like as terminals send it (FitsGatewayRecord:
// a length code of 1 to 8, bits 5-4 clear, identifier 00 00 00 a or the empty frame, zero
// bytes past the length code) is only evidence: it is what the codec looks for to find an
// alignment, and a record after which the next bytes do not fit makes it doubt the one it
// has. A record is handed on once what follows confirms it (the next record's bytes at hand,
// at least its head, fit) or the stream stays quiet for kGatewayQuiet after it. When the
// following bytes do not fit, the codec looks a record or two further: if the alignment it has
// goes on fitting there, or no other does better, the record stands; if another alignment
// a few bytes off fits two records in a row (or, on a quiet stream, one record that ends the
// bytes at hand), the stream was cut or doubled inside the record, which is dropped with
// the bytes up to the new alignment and reported with the next record taken (Dropped), so
// that the message the record belonged to is dropped as well. A record still incomplete
// NetCan.RecordTimeoutMs after it began (1 s unless config.json says otherwise, above what a
// network retransmission takes) is dropped and the next byte starts a record. A stream of
// whole records is cut exactly as MyTypeCodec cuts it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "pkg/ltcp/message.h"
#include "qellib/common/clock/clock.h"
#include "vci/records.h"

namespace vdr::can {

inline constexpr size_t kGatewayRecordSize = 13;
inline constexpr uint32_t kEmptyGatewayID = 0xFF0;
using GatewayRecord = std::array<uint8_t, kGatewayRecordSize>;

// One record into a frame (DataLen 8 whatever the length code; TimeStamp as given).
vci::VCI_CAN_OBJ DecodeGatewayRecord(const GatewayRecord& rec, uint32_t timeStamp);
// One frame into a record.
GatewayRecord EncodeGatewayRecord(const vci::VCI_CAN_OBJ& frame);
inline constexpr size_t kGatewayHeadSize = 5;
// Whether the first n bytes (n at most 13) of a record fit a record of a terminal channel
// (above): the bytes not yet at hand are not looked at.
bool FitsGatewayRecord(const uint8_t* bytes, size_t n);
// Whether a record's first five bytes (information byte, identifier) fit.
inline bool PlausibleGatewayHead(const uint8_t* head) { return FitsGatewayRecord(head, kGatewayHeadSize); }

// How the bytes at the head of a gateway stream are cut: first `skip` bytes that are no
// record (with `damaged`, the first 13 of them were a record of the alignment that the bytes
// after it show to be cut or doubled), then, with `record`, one record of 13 bytes; with
// neither, the cut needs `need` bytes at hand, for a record's rest or, with `confirm`, to
// see what follows a record. `aligned`: the bytes follow a record taken (or begin the
// stream); `quiet`: no more bytes came while the cut waited for them (the record's time
// for a record's rest, kGatewayQuiet for a confirmation).
struct GatewayCut {
  size_t skip = 0;
  bool damaged = false;
  bool record = false;
  size_t need = 0;
  bool confirm = false;
};
GatewayCut CutGatewayStream(const uint8_t* bytes, size_t n, bool aligned, bool quiet);

// The framework's message for one gateway frame; its message number is always 0.
class Message : public ltcp::Message {
 public:
  explicit Message(const vci::VCI_CAN_OBJ& content) : Content(content) {}
  int32_t MessageNumber() const override { return 0; }
  Result<ltcp::Bytes> Serialize() const override;
  vci::VCI_CAN_OBJ Content;
  // The addresses of damaged records dropped just before this one, oldest first.
  std::vector<uint8_t> Dropped;
};

// What the frame cache carries for a damaged record of `address`: the channel drops the
// message under way from that address. A remote frame, so that nothing else takes it.
vci::VCI_CAN_OBJ DroppedMarker(uint8_t address);
bool IsDroppedMarker(const vci::VCI_CAN_OBJ& frame);

// The gateway codec handed to the TCP server; stateless.
class MyTypeCodec : public ltcp::Codec {
 public:
  // Reads exactly 13 bytes; a read error is returned unchanged (the connection then closes).
  Result<ltcp::MessagePtr> Decode(ltcp::Socket& socket) override;
  Result<ltcp::Bytes> Encode(const ltcp::Message& msg) override;
};

inline constexpr int64_t kDefaultRecordTimeoutMs = 1000;
// How long a record may take to arrive whole, on the service's clock.
clock::Duration GatewayRecordTimeout();
// How long a record waits for the bytes after it before it is taken alone. A gateway writes
// each frame it takes off the bus at once, one record per write (or several in one write when
// it packs them): the bytes of one write arrive together, and a record whose successor is
// not here within a few milliseconds was the last of its write, so nothing at hand can
// show it damaged. 3 ms covers a loaded host's scheduling and keeps a quiet terminal's
// latency within a few milliseconds.
inline constexpr auto kGatewayQuiet = std::chrono::milliseconds(3);

// The codec the gateway link reads with: MyTypeCodec's records, the stream realigned where
// the evidence says so (above). The bytes skipped or dropped before the next record taken
// are one episode, logged once with their count ("NET CAN %s 数据错位 已跳过%d字节", and
// " 丢弃受损记录%d条" when records were among them) when that record is taken (or when the
// stream ends first). The codec sets and clears the socket's read deadline itself.
class GatewayStreamCodec : public MyTypeCodec {
 public:
  Result<ltcp::MessagePtr> Decode(ltcp::Socket& socket) override;
};

}  // namespace vdr::can
