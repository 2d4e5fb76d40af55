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
// cut every later record one byte off. The gateway link reads with GatewayStreamCodec,
// which tests each record against everything a record of a terminal channel must be: a
// head the format can hold (a length code of 1 to 8: a frame without data carries no
// message; bits 5-4 of the information byte clear), an identifier that is a terminal address or the broadcast (00 00 00 a; or the
// empty frame 0xFF0 as 00 FF 00 00 of an extended frame), and zero data bytes past the
// length code, as terminals send them. A record that does not fit shows the stream is
// misaligned; the codec then slides one byte at a time and takes a new alignment only
// where two records in a row fit (the second is read ahead and left for the next call), or
// where the one that fits has nothing after it. A record of an aligned stream that fits is
// taken at once, unless the bytes at hand show it to be a fragment joined to the start of
// a record: the record after it does not fit while two records in a row do a few bytes on.
// A record still incomplete NetCan.RecordTimeoutMs after it began (1 s unless config.json
// says otherwise, above what a network retransmission takes) is dropped and the next byte
// starts a record. A stream of whole records is cut exactly as MyTypeCodec cuts it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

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
// record, then, with `record`, one record of 13 bytes; with neither, the cut needs `need`
// bytes at hand. `aligned`: the bytes follow a record taken (or begin the stream);
// `quiet`: no more bytes came while the cut waited for them.
struct GatewayCut {
  size_t skip = 0;
  bool record = false;
  size_t need = 0;
};
GatewayCut CutGatewayStream(const uint8_t* bytes, size_t n, bool aligned, bool quiet);

// The framework's message for one gateway frame; its message number is always 0.
class Message : public ltcp::Message {
 public:
  explicit Message(const vci::VCI_CAN_OBJ& content) : Content(content) {}
  int32_t MessageNumber() const override { return 0; }
  Result<ltcp::Bytes> Serialize() const override;
  vci::VCI_CAN_OBJ Content;
};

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
// How long a new alignment waits for the record after it before it is taken alone.
inline constexpr auto kGatewayConfirmWait = std::chrono::milliseconds(50);

// The codec the gateway link reads with: MyTypeCodec's records, the stream realigned where
// a record does not fit or stays incomplete too long (above). The bytes
// skipped or dropped before the next whole record are one episode, logged once with their
// count ("NET CAN %s 数据错位 已跳过%d字节") when that record is taken (or when the stream
// ends first). The codec sets and clears the socket's read deadline itself.
class GatewayStreamCodec : public MyTypeCodec {
 public:
  Result<ltcp::MessagePtr> Decode(ltcp::Socket& socket) override;
};

}  // namespace vdr::can
