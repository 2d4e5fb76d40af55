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
// which checks each record's head before it takes the record: a head the format cannot
// hold (a length code above 8, bits 5-4 of the information byte set, an identifier wider
// than 11 bits for a standard frame or 29 bits for an extended one) shows the stream is
// misaligned, and the codec skips one byte at a time until a head fits. A gateway writes
// each record whole, so the codec also realigns on time: a record still incomplete
// NetCan.RecordTimeoutMs after its first byte arrived (40 ms unless config.json says
// otherwise) is dropped, and the next byte that arrives starts a record. This catches the
// fragments whose bytes look like heads (a run of zero bytes, a record cut short by a
// gateway reset). A stream of whole records is cut exactly as MyTypeCodec cuts it.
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
// Whether a record's first five bytes (information byte, identifier) are a head the format
// can hold (above).
bool PlausibleGatewayHead(const uint8_t* head);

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

inline constexpr int64_t kDefaultRecordTimeoutMs = 40;
// How long a record may take to arrive whole, on the service's clock.
clock::Duration GatewayRecordTimeout();

// The codec the gateway link reads with: MyTypeCodec's records, the stream resynchronised
// where a head shows it is misaligned or a record stays incomplete too long. The bytes
// skipped or dropped before the next whole record are one episode, logged once with their
// count ("NET CAN %s 数据错位 已跳过%d字节") when that record is taken (or when the stream
// ends first). The codec sets and clears the socket's read deadline itself.
class GatewayStreamCodec : public MyTypeCodec {
 public:
  Result<ltcp::MessagePtr> Decode(ltcp::Socket& socket) override;
};

}  // namespace vdr::can
