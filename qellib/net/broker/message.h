// MQTT 3.1.1 (and 3.1 CONNECT) control packets: one record per packet type that reports
// its encoded length, encodes itself into a byte buffer and decodes itself from one.
//
// Decoding copies nothing: the type-and-flags byte, the packet identifier and every
// variable field are views into the decoded bytes (`dbuf`), which the caller keeps alive.
// A record unchanged since it was decoded encodes as one copy of those bytes; a changed
// (or newly built) record is encoded from its fields. SetQoS, SetDup and SetRetain change
// the type-and-flags byte in place and do not count as a change, so the copy carries them.
//
// Every length is checked against the packet's own bytes before it is read; a packet too
// short for its fields is refused. Errors carry the texts below ("publish/Encode: Payload
// is empty.", "header/Decode: Invalid message type %d.", ...).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qellib/common/result/result.h"

namespace vdr::broker::message {

using Bytes = std::span<uint8_t>;

enum class MessageType : uint8_t {
  RESERVED = 0, CONNECT, CONNACK, PUBLISH, PUBACK, PUBREC, PUBREL, PUBCOMP,
  SUBSCRIBE, SUBACK, UNSUBSCRIBE, UNSUBACK, PINGREQ, PINGRESP, DISCONNECT, RESERVED2,
};
std::string Name(MessageType t);
std::string Desc(MessageType t);
uint8_t DefaultFlags(MessageType t);
inline bool Valid(MessageType t) { return t > MessageType::RESERVED && t < MessageType::RESERVED2; }

// CONNACK return codes.
enum ConnackCode : uint8_t {
  ConnectionAccepted = 0,
  ErrInvalidProtocolVersion = 1,
  ErrIdentifierRejected = 2,
  ErrServerUnavailable = 3,
  ErrBadUsernameOrPassword = 4,
  ErrNotAuthorized = 5,
};
std::string ConnackError(uint8_t code);  // "Connection Refused, identifier rejected", "Unknown error"
std::string ConnackDesc(uint8_t code);
inline bool ConnackValid(uint8_t code) { return code <= 5; }

constexpr int32_t kMaxRemainingLength = 268435455;
constexpr uint8_t kMaxQos = 2;

// Bytes the remaining-length field takes: 1 up to 127, 2 up to 16,383, 3 up to 2,097,151, 4 above.
int RemainingLengthSize(int32_t n);
// Writes the remaining length; returns the byte count (dst must hold 4).
int PutRemainingLength(uint8_t* dst, int32_t n);

// Not empty, and neither "#" nor "+" in it.
bool ValidTopic(std::string_view topic);
// Letters, digits, space and underscore only (MQTT 3.1.1 client identifiers).
bool ValidClientId(std::string_view id);
// Well-formed UTF-8 without U+0000, as MQTT 3.1.1 requires of topic names and filters: no
// stray or missing continuation bytes, no overlong forms, no surrogates (U+D800..U+DFFF),
// nothing above U+10FFFF.
bool ValidUtf8(std::string_view s);

// The process-wide packet identifier counter (low 16 bits used).
uint16_t NextPacketId();

// A variable field: a view into decoded bytes, or a value of its own once set.
class Field {
 public:
  std::string_view get() const { return owned_ ? std::string_view(own_) : view_; }
  void View(std::string_view v) { owned_ = false; own_.clear(); view_ = v; }
  void Own(std::string_view v) { own_.assign(v); owned_ = true; view_ = {}; }
  bool empty() const { return get().empty(); }

 private:
  std::string_view view_;
  std::string own_;
  bool owned_ = false;
};

class Message {
 public:
  virtual ~Message() = default;

  // Decodes one whole packet from src; gives the count read.
  virtual Result<int> Decode(Bytes src) = 0;
  // Encodes into dst; gives the count written.
  Result<int> Encode(Bytes dst);
  // The encoded length.
  int Len();

  MessageType Type() const { return static_cast<MessageType>(TypeByte() >> 4); }
  std::string Name() const { return message::Name(Type()); }
  std::string Desc() const { return message::Desc(Type()); }
  uint8_t Flags() const { return TypeByte() & 0x0F; }
  uint16_t PacketId() const;
  int32_t RemainingLength() const { return remlen_; }
  bool Dirty() const { return dirty_; }
  // The bytes the record was decoded from (empty for a built record).
  Bytes Raw() const { return dbuf_; }

  Status SetType(MessageType t);
  Status SetRemainingLength(int32_t n);
  // 0 leaves the identifier unchanged; an existing one is overwritten in place.
  void SetPacketId(uint16_t id);

 protected:
  explicit Message(MessageType t) : type_own_(static_cast<uint8_t>(static_cast<uint8_t>(t) << 4 | DefaultFlags(t))) {}
  uint8_t TypeByte() const { return decoded_ ? dbuf_[0] : type_own_; }
  void SetTypeByte(uint8_t b) {
    if (decoded_) dbuf_[0] = b; else type_own_ = b;
  }
  // Reads and checks the fixed header; on success dbuf_ is the whole packet and the
  // returned count is the header's size.
  Result<int> DecodeHeader(Bytes src);
  // Reads the 2-byte identifier at offset off of dbuf_ as a view.
  void ViewPacketId(int off) { pid_off_ = off; has_own_pid_ = false; }
  void MarkDirty() { dirty_ = true; }

  // A changed record's body: its length and its bytes (dst holds BodyLen bytes).
  virtual int BodyLen() = 0;
  virtual Status EncodeBody(uint8_t* dst) = 0;
  virtual const char* Kind() const = 0;  // "publish", "connect", ... for Encode's texts
  virtual Status CheckEncode() { return Status::Ok(); }

  Bytes dbuf_;
  int32_t remlen_ = 0;

 private:
  uint8_t type_own_;
  bool decoded_ = false;
  bool dirty_ = true;
  int pid_off_ = -1;
  bool has_own_pid_ = false;
  uint16_t own_pid_ = 0;
};

class ConnectMessage : public Message {
 public:
  ConnectMessage() : Message(MessageType::CONNECT) {}
  // Bytes left after the last field the flags call for are refused ("connect/decodeMessage:
  // %d bytes after the payload").
  Result<int> Decode(Bytes src) override;
  // The CONNACK code a failed Decode asked for (1 or 2), or 0 for any other failure.
  uint8_t RejectCode() const { return reject_; }

  uint8_t Version() const { return version_; }
  bool CleanSession() const { return flags_ & 0x02; }
  bool WillFlag() const { return flags_ & 0x04; }
  uint8_t WillQos() const { return (flags_ >> 3) & 0x03; }
  bool WillRetain() const { return flags_ & 0x20; }
  bool PasswordFlag() const { return flags_ & 0x40; }
  bool UsernameFlag() const { return flags_ & 0x80; }
  uint16_t KeepAlive() const { return keepalive_; }
  std::string_view ClientId() const { return client_id_.get(); }
  std::string_view WillTopic() const { return will_topic_.get(); }
  std::string_view WillMessage() const { return will_message_.get(); }
  std::string_view Username() const { return username_.get(); }
  std::string_view Password() const { return password_.get(); }

  Status SetVersion(uint8_t v);
  void SetCleanSession(bool v) { SetFlag(0x02, v); }
  void SetWillFlag(bool v) { SetFlag(0x04, v); }
  Status SetWillQos(uint8_t q);
  void SetWillRetain(bool v) { SetFlag(0x20, v); }
  void SetUsernameFlag(bool v) { SetFlag(0x80, v); }
  void SetPasswordFlag(bool v) { SetFlag(0x40, v); }
  void SetKeepAlive(uint16_t k) { keepalive_ = k; MarkDirty(); }
  Status SetClientId(std::string_view id);
  void SetWillTopic(std::string_view t);
  void SetWillMessage(std::string_view m);
  void SetUsername(std::string_view u);
  void SetPassword(std::string_view p);

 protected:
  int BodyLen() override;
  Status EncodeBody(uint8_t* dst) override;
  const char* Kind() const override { return "connect"; }
  Status CheckEncode() override;

 private:
  void SetFlag(uint8_t bit, bool v) {
    flags_ = v ? (flags_ | bit) : (flags_ & ~bit);
    MarkDirty();
  }
  Field protocol_;
  uint8_t version_ = 4;
  uint8_t flags_ = 0;
  uint16_t keepalive_ = 0;
  Field client_id_, will_topic_, will_message_, username_, password_;
  uint8_t reject_ = 0;
};

class ConnackMessage : public Message {
 public:
  ConnackMessage() : Message(MessageType::CONNACK) {}
  Result<int> Decode(Bytes src) override;
  bool SessionPresent() const { return session_present_; }
  uint8_t ReturnCode() const { return code_; }
  void SetSessionPresent(bool v) { session_present_ = v; MarkDirty(); }
  void SetReturnCode(uint8_t c) { code_ = c; MarkDirty(); }

 protected:
  int BodyLen() override { return 2; }
  Status EncodeBody(uint8_t* dst) override;
  const char* Kind() const override { return "connack"; }

 private:
  bool session_present_ = false;
  uint8_t code_ = 0;
};

class PublishMessage : public Message {
 public:
  PublishMessage() : Message(MessageType::PUBLISH) {}
  Result<int> Decode(Bytes src) override;

  std::string_view Topic() const { return topic_.get(); }
  std::string_view Payload() const { return payload_.get(); }
  uint8_t QoS() const { return (Flags() >> 1) & 0x03; }
  bool Dup() const { return Flags() & 0x08; }
  bool Retain() const { return Flags() & 0x01; }

  Status SetTopic(std::string_view t);
  void SetPayload(std::string_view p) { payload_.Own(p); MarkDirty(); }
  Status SetQoS(uint8_t q);
  void SetDup(bool v) { SetTypeByte(v ? (TypeByte() | 0x08) : (TypeByte() & ~0x08)); }
  void SetRetain(bool v) { SetTypeByte(v ? (TypeByte() | 0x01) : (TypeByte() & ~0x01)); }

  // The length and bytes of this message framed anew with the given QoS, RETAIN and packet
  // identifier (DUP clear): what one subscriber receives. An empty payload is framed like
  // any other; the caller refuses it for built records (the Encode rule).
  int FramedLen(uint8_t qos) const;
  void Frame(uint8_t* dst, uint8_t qos, bool retain, uint16_t id) const;

 protected:
  int BodyLen() override;
  Status EncodeBody(uint8_t* dst) override;
  const char* Kind() const override { return "publish"; }
  Status CheckEncode() override;

 private:
  Field topic_, payload_;
};

// PUBACK, PUBREC, PUBREL, PUBCOMP, UNSUBACK: the packet identifier only.
class PubackMessage : public Message {
 public:
  explicit PubackMessage(MessageType t = MessageType::PUBACK) : Message(t) {}
  Result<int> Decode(Bytes src) override;

 protected:
  int BodyLen() override { return 2; }
  Status EncodeBody(uint8_t* dst) override;
  const char* Kind() const override { return "puback"; }
};

class SubscribeMessage : public Message {
 public:
  SubscribeMessage() : Message(MessageType::SUBSCRIBE) {}
  // An empty filter is refused ("subscribe/Decode: Empty topic filter"): its connection ends.
  Result<int> Decode(Bytes src) override;
  const std::vector<std::string_view>& Topics() const { return topics_; }
  const std::vector<uint8_t>& Qos() const { return qos_; }
  Status AddTopic(std::string_view filter, uint8_t qos);
  void RemoveTopic(std::string_view filter);
  bool TopicExists(std::string_view filter) const;
  uint8_t TopicQos(std::string_view filter) const;  // 0x80 when absent

 protected:
  int BodyLen() override;
  Status EncodeBody(uint8_t* dst) override;
  const char* Kind() const override { return "subscribe"; }

 private:
  std::vector<std::string_view> topics_;
  std::vector<uint8_t> qos_;
  std::vector<std::shared_ptr<std::string>> own_;  // storage of filters added by AddTopic
};

class SubackMessage : public Message {
 public:
  SubackMessage() : Message(MessageType::SUBACK) {}
  Result<int> Decode(Bytes src) override;
  const std::vector<uint8_t>& ReturnCodes() const { return codes_; }
  Status AddReturnCode(uint8_t c);
  Status AddReturnCodes(const std::vector<uint8_t>& cs);

 protected:
  int BodyLen() override { return 2 + static_cast<int>(codes_.size()); }
  Status EncodeBody(uint8_t* dst) override;
  const char* Kind() const override { return "suback"; }

 private:
  std::vector<uint8_t> codes_;
};

class UnsubscribeMessage : public Message {
 public:
  UnsubscribeMessage() : Message(MessageType::UNSUBSCRIBE) {}
  Result<int> Decode(Bytes src) override;
  const std::vector<std::string_view>& Topics() const { return topics_; }
  void AddTopic(std::string_view filter);
  void RemoveTopic(std::string_view filter);
  bool TopicExists(std::string_view filter) const;

 protected:
  int BodyLen() override;
  Status EncodeBody(uint8_t* dst) override;
  const char* Kind() const override { return "unsubscribe"; }

 private:
  std::vector<std::string_view> topics_;
  std::vector<std::shared_ptr<std::string>> own_;
};

// DISCONNECT, PINGREQ, PINGRESP: the fixed header alone.
class DisconnectMessage : public Message {
 public:
  explicit DisconnectMessage(MessageType t = MessageType::DISCONNECT) : Message(t) {}
  Result<int> Decode(Bytes src) override;

 protected:
  int BodyLen() override { return 0; }
  Status EncodeBody(uint8_t*) override { return Status::Ok(); }
  const char* Kind() const override { return "disconnect"; }
};

// A fresh record of the type ("msgtype/NewMessage: Invalid message type %d" outside 1..14).
Result<std::unique_ptr<Message>> New(MessageType t);

// A message with storage of its own: the encoded bytes and the record decoded from them.
// Made once and never changed, so it can be shared and read from any thread.
template <class T>
struct Stored {
  std::vector<uint8_t> bytes;
  T msg;
};
// Encodes msg into storage of its own and decodes that copy.
template <class T>
Result<std::shared_ptr<Stored<T>>> Store(T& msg) {
  auto s = std::make_shared<Stored<T>>();
  s->bytes.resize(static_cast<size_t>(msg.Len()));
  auto n = msg.Encode(Bytes(s->bytes));
  if (!n.ok()) return n.error();
  auto d = s->msg.Decode(Bytes(s->bytes));
  if (!d.ok()) return d.error();
  return s;
}

}  // namespace vdr::broker::message
