/*
 * Encodes and decodes MQTT 3.1 and 3.1.1 control packets between wire bytes and message objects.
 * New picks the class for a packet type, and that object's Decode runs DecodeHeader first, which
 * checks the fixed header and narrows dbuf_ to this one packet; the body is then parsed as views
 * into dbuf_, so the source buffer must outlive them. Encode copies dbuf_ unchanged while the
 * message is not dirty; otherwise it runs CheckEncode, BodyLen and EncodeBody in that order.
 * BodyLen and EncodeBody must agree to the byte, since the header is written from the first before
 * the second runs.
 */
#include "qellib/net/broker/message.h"

#include <algorithm>
#include <cstring>

#include "qellib/common/gofmt/gofmt.h"

namespace vdr::broker::message {
namespace {

// One counter for the whole process, so messages of different connections draw from the same run
// of identifiers. It is atomic because encoders may run on several threads.
std::atomic<uint64_t> gPacketId{0};

struct TypeInfo {
  const char* name;
  const char* desc;
  uint8_t flags;
};
// Indexed by the packet type's number, so the order of the rows is part of the protocol. The last
// column is the low four bits of the first byte: PUBREL, SUBSCRIBE and UNSUBSCRIBE must carry 2.
// PUBLISH has 0 here only as a starting value, because its bits hold DUP, QoS and RETAIN.
const TypeInfo kTypes[16] = {
    {"RESERVED", "Reserved", 0},
    {"CONNECT", "Client request to connect to Server", 0},
    {"CONNACK", "Connect acknowledgement", 0},
    {"PUBLISH", "Publish message", 0},
    {"PUBACK", "Publish acknowledgement", 0},
    {"PUBREC", "Publish received (assured delivery part 1)", 0},
    {"PUBREL", "Publish release (assured delivery part 2)", 2},
    {"PUBCOMP", "Publish complete (assured delivery part 3)", 0},
    {"SUBSCRIBE", "Client subscribe request", 2},
    {"SUBACK", "Subscribe acknowledgement", 0},
    {"UNSUBSCRIBE", "Unsubscribe request", 2},
    {"UNSUBACK", "Unsubscribe acknowledgement", 0},
    {"PINGREQ", "PING request", 0},
    {"PINGRESP", "PING response", 0},
    {"DISCONNECT", "Client is disconnecting", 0},
    {"RESERVED2", "Reserved", 0},
};

// Big-endian, as MQTT sends its integers: the bytes 0x12 0x34 give 0x1234. There is no bounds
// check, so the caller must have made sure of two bytes.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Reads a length-prefixed string at src[pos] within n bytes; advances pos.
Result<std::string_view> ReadLP(const uint8_t* src, int n, int& pos) {
  // On failure pos stays where it was. For the bytes 00 03 'a' '/' 'b' at pos 0, left is 5, len is
  // 3, the view covers "a/b" and pos becomes 5. The view points into src and copies nothing.
  int left = n - pos;
  if (left < 2) return Error(gofmt::Sprintf("utils/readLPBytes: Insufficient buffer size. Expecting %d, got %d.", 2, left));
  int len = Get16(src + pos);
  left -= 2;
  // left no longer counts the two prefix bytes here, so a string that ends exactly at n still
  // passes.
  if (len > left) return Error(gofmt::Sprintf("utils/readLPBytes: Insufficient buffer size. Expecting %d, got %d.", len, left));
  std::string_view v(reinterpret_cast<const char*>(src + pos + 2), static_cast<size_t>(len));
  pos += 2 + len;
  return v;
}

// The counterpart of ReadLP. Both checks come before the first write, so a failure leaves dst and
// pos untouched. The limit of 65535 is what the two-byte prefix can express.
Status WriteLP(uint8_t* dst, int n, int& pos, std::string_view v) {
  if (v.size() > 65535) return Error(gofmt::Sprintf("utils/writeLPBytes: Length (%d) greater than %d bytes.", v.size(), 65535));
  int need = 2 + static_cast<int>(v.size());
  if (n - pos < need) return Error(gofmt::Sprintf("utils/writeLPBytes: Insufficient buffer size. Expecting %d, got %d.", need, n - pos));
  Put16(dst + pos, static_cast<uint16_t>(v.size()));
  // An empty view may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!v.empty()) std::memcpy(dst + pos + 2, v.data(), v.size());
  pos += need;
  return Status::Ok();
}

// Here want and got count the bytes of the body at the point of failure, not of the whole packet.
Error ShortBody(const char* kind, int want, int got) {
  return Error(gofmt::Sprintf("%s/Decode: Insufficient buffer size. Expecting %d, got %d.", kind, want, got));
}

}  // namespace

// The enum may hold a number outside the table after a cast, so the index is checked before use;
// Desc and DefaultFlags do the same.
std::string Name(MessageType t) {
  auto v = static_cast<uint8_t>(t);
  return v < 16 ? kTypes[v].name : "UNKNOWN";
}
std::string Desc(MessageType t) {
  auto v = static_cast<uint8_t>(t);
  return v < 16 ? kTypes[v].desc : "UNKNOWN";
}
uint8_t DefaultFlags(MessageType t) {
  auto v = static_cast<uint8_t>(t);
  return v < 16 ? kTypes[v].flags : 0;
}

// The index is the CONNACK return code, 0 to 5. ConnectMessage::Decode also uses these texts as
// its error when it refuses a client.
std::string ConnackError(uint8_t code) {
  static const char* texts[] = {
      "Connection accepted",
      "Connection Refused, unacceptable protocol version",
      "Connection Refused, identifier rejected",
      "Connection Refused, Server unavailable",
      "Connection Refused, bad user name or password",
      "Connection Refused, not authorized",
  };
  return code <= 5 ? texts[code] : "Unknown error";
}
std::string ConnackDesc(uint8_t code) {
  static const char* texts[] = {
      "Connection accepted",
      "The Server does not support the level of the MQTT protocol requested by the Client",
      "The Client identifier is correct UTF-8 but not allowed by the server",
      "The Network Connection has been made but the MQTT service is unavailable",
      "The data in the user name or password is malformed",
      "The Client is not authorized to connect",
  };
  return code <= 5 ? texts[code] : "";
}

// Each length byte carries seven bits, so the steps are 2^7-1, 2^14-1 and 2^21-1. The result must
// match the number of bytes PutRemainingLength writes, since Encode sizes the packet with one and
// fills it with the other.
int RemainingLengthSize(int32_t n) {
  if (n <= 127) return 1;
  if (n <= 16383) return 2;
  if (n <= 2097151) return 3;
  return 4;
}

// Writes the low seven bits first, with the top bit set while more bytes follow. For 321 the first
// byte is 65 | 0x80 = 0xC1 and the second is 321 >> 7 = 2. The value must be non-negative and fit
// in 28 bits, as the loop stops after four bytes.
int PutRemainingLength(uint8_t* dst, int32_t n) {
  int k = 0;
  auto v = static_cast<uint32_t>(n);
  do {
    uint8_t b = v & 0x7F;
    v >>= 7;
    if (v > 0) b |= 0x80;
    dst[k++] = b;
  } while (v > 0 && k < 4);
  return k;
}

// For the topic of a PUBLISH only. Subscription filters may hold '#' and '+', so SUBSCRIBE and
// UNSUBSCRIBE do not pass through here.
bool ValidTopic(std::string_view topic) {
  return !topic.empty() && topic.find_first_of("#+") == std::string_view::npos;
}

// An empty id passes, because all_of holds for an empty range; callers decide separately whether
// an empty id is allowed. The ranges are spelled out so that the answer does not depend on the
// locale.
bool ValidClientId(std::string_view id) {
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ' || c == '_';
  });
}

// Walks the string one code point at a time. An empty string is valid.
bool ValidUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    uint8_t c = p[i];
    // U+0000 is well-formed UTF-8, but MQTT forbids it in its strings.
    if (c == 0) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The lead byte gives the length and the range of the second byte, which rules out
    // overlong forms, surrogates and code points past U+10FFFF.
    size_t len = 0;
    // This is the usual range of a continuation byte; four lead bytes narrow it below. For example
    // ED A0 80 would be the surrogate U+D800, and it fails because ED lowers hi to 0x9F.
    uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;  // a continuation byte without a lead, C0, C1, F5..FF
    }
    // Must come before the read of p[i + 1]: a lead byte at the end of the string would otherwise
    // read past it.
    if (n - i < len) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    // The second byte has been checked against its own range, so the loop starts at the third; for
    // a two-byte form it does not run.
    for (size_t k = 2; k < len; ++k)
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    i += len;
  }
  return true;
}

// fetch_add returns the old value, so the first identifier handed out is 1. The counter itself is
// 64 bits wide and only its low 16 bits are used.
uint16_t NextPacketId() { return static_cast<uint16_t>((gPacketId.fetch_add(1) + 1) & 0xFFFF); }

// ---- header ----

uint16_t Message::PacketId() const {
  // An identifier set by hand wins over the one in the decoded bytes. A result of 0 means the
  // message has none yet, which some encoders take as the sign to draw one.
  if (has_own_pid_) return own_pid_;
  return pid_off_ >= 0 ? Get16(dbuf_.data() + pid_off_) : 0;
}

void Message::SetPacketId(uint16_t id) {
  // Zero is not a legal packet identifier in MQTT, so it is ignored and the present one is kept.
  if (id == 0) return;
  if (pid_off_ >= 0 && !has_own_pid_) {
    // Patches the two bytes inside the decoded packet itself, so whoever shares that buffer sees
    // the new identifier as well.
    Put16(dbuf_.data() + pid_off_, id);
  } else {
    own_pid_ = id;
    has_own_pid_ = true;
  }
  dirty_ = true;
}

// The low four bits are reset to the type's default, so flags set earlier are lost: set QoS and
// the like after the type. SUBSCRIBE, for example, gives 8 << 4 | 2 = 0x82.
Status Message::SetType(MessageType t) {
  if (!Valid(t)) return Error(gofmt::Sprintf("header/SetType: Invalid control packet type %d", static_cast<int>(t)));
  SetTypeByte(static_cast<uint8_t>(static_cast<uint8_t>(t) << 4 | DefaultFlags(t)));
  dirty_ = true;
  return Status::Ok();
}

Status Message::SetRemainingLength(int32_t n) {
  if (n < 0 || n > kMaxRemainingLength)
    return Error(gofmt::Sprintf("header/SetLength: Remaining length (%d) out of bound (max %d, min 0)", n, kMaxRemainingLength));
  // Encode replaces this with the real body length when it builds a dirty message, so the value
  // set here does not shape that packet.
  remlen_ = n;
  dirty_ = true;
  return Status::Ok();
}

// Returns the offset of the body within dbuf_. Message fields are assigned only after the checks
// have passed, so a bad header leaves the object as it was.
Result<int> Message::DecodeHeader(Bytes src) {
  const auto want = static_cast<uint8_t>(Type());
  if (src.empty()) return Error("header/Decode: Insufficient buffer size. Expecting 2, got 0.");
  uint8_t b0 = src[0];
  uint8_t mt = b0 >> 4;
  if (mt == 0 || mt == 15) return Error(gofmt::Sprintf("header/Decode: Invalid message type %d.", mt));
  // The object's class is chosen before decoding, so a packet of another type must be refused: its
  // body would be parsed by the wrong rules.
  if (mt != want) return Error(gofmt::Sprintf("header/Decode: Invalid message type %d. Expecting %d.", mt, want));
  uint8_t flags = b0 & 0x0F;
  auto t = static_cast<MessageType>(mt);
  // PUBLISH is exempt because its low bits are data. Only their QoS part can be invalid, namely
  // the value 3, which the next check catches.
  if (t != MessageType::PUBLISH && flags != DefaultFlags(t))
    return Error(gofmt::Sprintf("header/Decode: Invalid message (%d) flags. Expecting %d, got %d", mt, DefaultFlags(t), flags));
  if (t == MessageType::PUBLISH && ((flags >> 1) & 3) == 3)
    return Error(gofmt::Sprintf("header/Decode: Invalid QoS (%d) for PUBLISH message.", (flags >> 1) & 3));
  // Remaining length: at most four bytes, the last without the continuation bit.
  int64_t len = 0;
  // k is the next byte to read, and byte 0 was the type. For the length bytes C1 02 the sum is 65
  // + (2 << 7) = 321, and k ends at 3.
  int k = 1;
  for (int shift = 0;; shift += 7) {
    if (k >= static_cast<int>(src.size())) return Error("header/Decode: Insufficient buffer size. Expecting more length bytes.");
    uint8_t b = src[static_cast<size_t>(k++)];
    len |= static_cast<int64_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) break;
    // With k at 5 four length bytes have been read, and the last still asks for another, which
    // MQTT does not allow.
    if (k == 5) return Error(gofmt::Sprintf("header/Decode: Remaining length (%d) out of bound (max %d, min 0)", len, kMaxRemainingLength));
  }
  if (len > kMaxRemainingLength)
    return Error(gofmt::Sprintf("header/Decode: Remaining length (%d) out of bound (max %d, min 0)", len, kMaxRemainingLength));
  int64_t rest = static_cast<int64_t>(src.size()) - k;
  if (len > rest) return Error(gofmt::Sprintf("header/Decode: Remaining length (%d) is greater than remaining buffer (%d)", len, rest));
  // Cuts off whatever follows in src, such as the next packet of a stream. The body decoders take
  // their limit from dbuf_.size(), so they cannot run into it.
  dbuf_ = src.first(static_cast<size_t>(k + len));
  decoded_ = true;
  dirty_ = false;
  remlen_ = static_cast<int32_t>(len);
  // An object may be decoded more than once. An offset or identifier left from the packet before
  // would otherwise be taken for this one's.
  pid_off_ = -1;
  has_own_pid_ = false;
  return k;
}

// The size Encode will need. For a dirty message it is computed from the present fields, without
// the checks Encode makes, so a length here does not promise that Encode succeeds.
int Message::Len() {
  if (!dirty_) return static_cast<int>(dbuf_.size());
  int body = BodyLen();
  return 1 + RemainingLengthSize(body) + body;
}

Result<int> Message::Encode(Bytes dst) {
  // An unchanged packet goes out byte for byte as it came in. CheckEncode is skipped on this path,
  // so a decoded PUBLISH with an empty payload can be passed on, though one built by hand is
  // refused.
  if (!dirty_) {
    if (dst.size() < dbuf_.size())
      return Error(gofmt::Sprintf("%s/Encode: Insufficient buffer size. Expecting %d, got %d.", Kind(), dbuf_.size(), dst.size()));
    std::memcpy(dst.data(), dbuf_.data(), dbuf_.size());
    return static_cast<int>(dbuf_.size());
  }
  // Comes before BodyLen and EncodeBody because they rely on what it checks; for CONNECT that is a
  // protocol version with a known name.
  if (auto st = CheckEncode(); !st.ok()) return st.error();
  int body = BodyLen();
  int total = 1 + RemainingLengthSize(body) + body;
  if (static_cast<int>(dst.size()) < total)
    return Error(gofmt::Sprintf("%s/Encode: Insufficient buffer size. Expecting %d, got %d.", Kind(), total, dst.size()));
  if (!Valid(Type())) return Error(gofmt::Sprintf("header/Encode: Invalid message type %d", static_cast<int>(Type())));
  if (body > kMaxRemainingLength)
    return Error(gofmt::Sprintf("header/Encode: Remaining length (%d) out of bound (max %d, min 0)", body, kMaxRemainingLength));
  remlen_ = body;
  dst[0] = TypeByte();
  int k = 1 + PutRemainingLength(dst.data() + 1, body);
  // If the body fails, the header is already in dst, so the contents of dst are of use only when
  // Encode succeeds.
  if (auto st = EncodeBody(dst.data() + k); !st.ok()) return st.error();
  return total;
}

// The caller owns the new message. Several types share a class because their bodies have the same
// form: five carry just an identifier and three carry nothing, and these receive t to tell them
// apart.
Result<std::unique_ptr<Message>> New(MessageType t) {
  switch (t) {
    case MessageType::CONNECT: return std::unique_ptr<Message>(new ConnectMessage());
    case MessageType::CONNACK: return std::unique_ptr<Message>(new ConnackMessage());
    case MessageType::PUBLISH: return std::unique_ptr<Message>(new PublishMessage());
    case MessageType::PUBACK: case MessageType::PUBREC: case MessageType::PUBREL:
    case MessageType::PUBCOMP: case MessageType::UNSUBACK:
      return std::unique_ptr<Message>(new PubackMessage(t));
    case MessageType::SUBSCRIBE: return std::unique_ptr<Message>(new SubscribeMessage());
    case MessageType::SUBACK: return std::unique_ptr<Message>(new SubackMessage());
    case MessageType::UNSUBSCRIBE: return std::unique_ptr<Message>(new UnsubscribeMessage());
    case MessageType::PINGREQ: case MessageType::PINGRESP: case MessageType::DISCONNECT:
      return std::unique_ptr<Message>(new DisconnectMessage(t));
    default:
      return Error(gofmt::Sprintf("msgtype/NewMessage: Invalid message type %d", static_cast<int>(t)));
  }
}

// ---- CONNECT ----

namespace {
// The name and the level must match on the wire: 3 goes with "MQIsdp" (MQTT 3.1) and 4 with "MQTT"
// (3.1.1). Null marks a level that is not supported.
const char* ProtocolName(uint8_t level) {
  if (level == 3) return "MQIsdp";
  if (level == 4) return "MQTT";
  return nullptr;
}
}  // namespace

Result<int> ConnectMessage::Decode(Bytes src) {
  // reject_ separates two kinds of failure: nonzero means a well-formed refusal with a CONNACK
  // code, while 0 with an error means the packet is malformed.
  reject_ = 0;
  auto h = DecodeHeader(src);
  if (!h.ok()) return h.error();
  const uint8_t* p = dbuf_.data();
  const int n = static_cast<int>(dbuf_.size());
  int pos = h.value();
  auto name = ReadLP(p, n, pos);
  if (!name.ok()) return name.error();
  protocol_.View(name.value());
  if (pos >= n) return ShortBody("connect", 1, 0);
  version_ = p[pos++];
  const char* want = ProtocolName(version_);
  if (want == nullptr || name.value() != want) {
    reject_ = ErrInvalidProtocolVersion;
    return Error(ConnackError(reject_));
  }
  if (pos >= n) return ShortBody("connect", 1, 0);
  flags_ = p[pos++];
  if (flags_ & 0x01) return Error("connect/decodeMessage: Connect Flags reserved bit 0 is not 0");
  if (WillQos() > kMaxQos)
    return Error(gofmt::Sprintf("connect/decodeMessage: Invalid QoS level (%d) for %s message", WillQos(), Name()));
  // Without a will, its QoS and retain bits have nothing to describe, and MQTT demands that they
  // be zero.
  if (!WillFlag() && (WillRetain() || WillQos() != 0))
    return Error(gofmt::Sprintf(
        "connect/decodeMessage: Protocol violation: If the Will Flag (%t) is set to 0 the Will QoS (%d) and Will Retain (%t) fields MUST be set to zero",
        WillFlag(), WillQos(), WillRetain()));
  if (UsernameFlag() && !PasswordFlag()) return Error("connect/decodeMessage: Username flag is set but Password flag is not set");
  if (n - pos < 2)
    return Error(gofmt::Sprintf("connect/decodeMessage: Insufficient buffer size. Expecting %d, got %d.", 2, n - pos));
  keepalive_ = Get16(p + pos);
  pos += 2;
  auto id = ReadLP(p, n, pos);
  if (!id.ok()) return id.error();
  client_id_.View(id.value());
  // An empty id asks the server to name the client. A session to be kept needs a name the client
  // can return with, so this is allowed only with a clean session.
  if (id.value().empty() && !CleanSession()) {
    reject_ = ErrIdentifierRejected;
    return Error(ConnackError(reject_));
  }
  // The alphabet is enforced for level 4 only; a level 3 client may use other characters.
  if (!id.value().empty() && version_ == 4 && !ValidClientId(id.value())) {
    reject_ = ErrIdentifierRejected;
    return Error(ConnackError(reject_));
  }
  // Cleared first because the fields below are read only if their flags are set. A reused object
  // would otherwise keep views into the previous packet's buffer.
  will_topic_.View({});
  will_message_.View({});
  username_.View({});
  password_.View({});
  if (WillFlag()) {
    auto t = ReadLP(p, n, pos);
    if (!t.ok()) return t.error();
    will_topic_.View(t.value());
    auto m = ReadLP(p, n, pos);
    if (!m.ok()) return m.error();
    will_message_.View(m.value());
  }
  // A payload that ends before the user name is accepted, and the name stays empty; the same holds
  // for the password. Will fields have no such leave and fail in ReadLP.
  if (UsernameFlag() && pos < n) {
    auto u = ReadLP(p, n, pos);
    if (!u.ok()) return u.error();
    username_.View(u.value());
  }
  if (PasswordFlag() && pos < n) {
    auto w = ReadLP(p, n, pos);
    if (!w.ok()) return w.error();
    password_.View(w.value());
  }
  // Nothing may follow the payload's last field.
  if (pos != n) return Error(gofmt::Sprintf("connect/decodeMessage: %d bytes after the payload", n - pos));
  return n;
}

Status ConnectMessage::SetVersion(uint8_t v) {
  if (ProtocolName(v) == nullptr) return Error(gofmt::Sprintf("connect/SetVersion: Invalid version number %d", v));
  version_ = v;
  MarkDirty();
  return Status::Ok();
}

Status ConnectMessage::SetWillQos(uint8_t q) {
  if (q > kMaxQos) return Error(gofmt::Sprintf("connect/SetWillQos: Invalid QoS level %d", q));
  // Will QoS sits in bits 3 and 4. The mask clears the old value first, since a plain OR of 1 over
  // 2 would give the invalid 3.
  flags_ = static_cast<uint8_t>((flags_ & ~0x18) | (q << 3));
  MarkDirty();
  return Status::Ok();
}

// The alphabet is checked here at any protocol version, unlike in Decode. An empty id is accepted
// without a look at the clean session flag.
Status ConnectMessage::SetClientId(std::string_view id) {
  if (!id.empty() && !ValidClientId(id)) {
    reject_ = ErrIdentifierRejected;
    return Error(ConnackError(reject_));
  }
  client_id_.Own(id);
  MarkDirty();
  return Status::Ok();
}

void ConnectMessage::SetWillTopic(std::string_view t) {
  will_topic_.Own(t);
  // The will flag stays on while either part has text, so clearing the topic alone does not remove
  // the will: both must be emptied.
  SetWillFlag(!t.empty() || !will_message_.empty());
}
void ConnectMessage::SetWillMessage(std::string_view m) {
  will_message_.Own(m);
  SetWillFlag(!m.empty() || !will_topic_.empty());
}
void ConnectMessage::SetUsername(std::string_view u) {
  username_.Own(u);
  SetUsernameFlag(!u.empty());
}
void ConnectMessage::SetPassword(std::string_view w) {
  password_.Own(w);
  SetPasswordFlag(!w.empty());
}

Status ConnectMessage::CheckEncode() {
  if (Type() != MessageType::CONNECT)
    return Error(gofmt::Sprintf("connect/Encode: Invalid message type. Expecting %d, got %d", 1, static_cast<int>(Type())));
  // EncodeBody builds a string_view from the protocol name, which must not be done with a null
  // pointer.
  if (ProtocolName(version_) == nullptr) return Error(ConnackError(ErrInvalidProtocolVersion));
  return Status::Ok();
}

int ConnectMessage::BodyLen() {
  const char* name = ProtocolName(version_);
  // The 8 is two bytes for the name's prefix, one each for version and flags, two for keepalive
  // and two for the client id's prefix. "MQTT" with the id "abc" gives 4 + 3 + 8 = 15. Len can get
  // here without CheckEncode, hence the guard against a null name.
  int n = static_cast<int>(std::strlen(name ? name : "")) + static_cast<int>(client_id_.get().size()) + 8;
  if (WillFlag()) n += static_cast<int>(will_topic_.get().size() + will_message_.get().size()) + 4;
  if (UsernameFlag() && !username_.empty()) n += static_cast<int>(username_.get().size()) + 2;
  if (PasswordFlag() && !password_.empty()) n += static_cast<int>(password_.get().size()) + 2;
  return n;
}

Status ConnectMessage::EncodeBody(uint8_t* dst) {
  // n is the limit for WriteLP, and it holds only while the conditions below are the same as in
  // BodyLen. The order of the fields is fixed by MQTT, as nothing in the payload names them.
  int n = BodyLen(), pos = 0;
  if (auto st = WriteLP(dst, n, pos, ProtocolName(version_)); !st.ok()) return st;
  dst[pos++] = version_;
  dst[pos++] = flags_;
  Put16(dst + pos, keepalive_);
  pos += 2;
  if (auto st = WriteLP(dst, n, pos, client_id_.get()); !st.ok()) return st;
  if (WillFlag()) {
    if (auto st = WriteLP(dst, n, pos, will_topic_.get()); !st.ok()) return st;
    if (auto st = WriteLP(dst, n, pos, will_message_.get()); !st.ok()) return st;
  }
  if (UsernameFlag() && !username_.empty())
    if (auto st = WriteLP(dst, n, pos, username_.get()); !st.ok()) return st;
  if (PasswordFlag() && !password_.empty())
    if (auto st = WriteLP(dst, n, pos, password_.get()); !st.ok()) return st;
  return Status::Ok();
}

// ---- CONNACK ----

Result<int> ConnackMessage::Decode(Bytes src) {
  auto h = DecodeHeader(src);
  if (!h.ok()) return h.error();
  int pos = h.value(), n = static_cast<int>(dbuf_.size());
  if (n - pos < 2) return ShortBody("connack", 2, n - pos);
  uint8_t ack = dbuf_[static_cast<size_t>(pos)];
  // Only the lowest bit, session present, has a meaning in this byte.
  if (ack > 1) return Error("connack/Decode: Bits 7-1 in Connack Acknowledge Flags byte (1) are not 0");
  session_present_ = ack == 1;
  uint8_t code = dbuf_[static_cast<size_t>(pos + 1)];
  if (code > 5) return Error(gofmt::Sprintf("connack/Decode: Invalid CONNACK return code (%d)", code));
  code_ = code;
  return n;
}

Status ConnackMessage::EncodeBody(uint8_t* dst) {
  if (code_ > 5) return Error(gofmt::Sprintf("connack/Encode: Invalid CONNACK return code (%d)", code_));
  dst[0] = session_present_ ? 1 : 0;
  dst[1] = code_;
  return Status::Ok();
}

// ---- PUBLISH ----

Result<int> PublishMessage::Decode(Bytes src) {
  auto h = DecodeHeader(src);
  if (!h.ok()) return h.error();
  const uint8_t* p = dbuf_.data();
  int n = static_cast<int>(dbuf_.size()), pos = h.value();
  auto t = ReadLP(p, n, pos);
  if (!t.ok()) return t.error();
  if (!ValidTopic(t.value()))
    return Error(gofmt::Sprintf("publish/Decode: Invalid topic name (%s). Must not be empty or contain wildcard characters", t.value()));
  topic_.View(t.value());
  // A QoS 0 message has no identifier on the wire. Reading one would take the first two bytes of
  // the payload.
  if (QoS() > 0) {
    if (n - pos < 2) return ShortBody("publish", 2, n - pos);
    ViewPacketId(pos);
    pos += 2;
  }
  // The payload has no length of its own: it is whatever is left of the packet, possibly nothing.
  payload_.View(std::string_view(reinterpret_cast<const char*>(p + pos), static_cast<size_t>(n - pos)));
  return n;
}

Status PublishMessage::SetTopic(std::string_view t) {
  if (!ValidTopic(t))
    return Error(gofmt::Sprintf("publish/SetTopic: Invalid topic name (%s). Must not be empty or contain wildcard characters", t));
  topic_.Own(t);
  MarkDirty();
  return Status::Ok();
}

Status PublishMessage::SetQoS(uint8_t q) {
  if (q > kMaxQos) return Error(gofmt::Sprintf("publish/SetQoS: Invalid QoS %d.", q));
  // QoS sits in bits 1 and 2 of the first byte; the mask leaves DUP and RETAIN alone. With 0x31
  // and a QoS of 2 the result is 0x35.
  SetTypeByte(static_cast<uint8_t>((TypeByte() & ~0x06) | (q << 1)));
  return Status::Ok();
}

Status PublishMessage::CheckEncode() {
  if (topic_.empty()) return Error("publish/Encode: Topic name is empty.");
  if (payload_.empty()) return Error("publish/Encode: Payload is empty.");
  return Status::Ok();
}

int PublishMessage::BodyLen() {
  // The identifier's two bytes are counted by QoS alone, so the length is right even before
  // EncodeBody has drawn an identifier.
  return 2 + static_cast<int>(topic_.get().size() + payload_.get().size()) + (QoS() > 0 ? 2 : 0);
}

Status PublishMessage::EncodeBody(uint8_t* dst) {
  int n = BodyLen(), pos = 0;
  if (auto st = WriteLP(dst, n, pos, topic_.get()); !st.ok()) return st;
  if (QoS() > 0) {
    // An identifier that was set or decoded is kept, as an acknowledgement refers to it; a new one
    // is drawn only when there is none.
    if (PacketId() == 0) SetPacketId(NextPacketId());
    Put16(dst + pos, PacketId());
    pos += 2;
  }
  auto pl = payload_.get();
  if (!pl.empty()) std::memcpy(dst + pos, pl.data(), pl.size());
  return Status::Ok();
}

// Sizes the packet for a QoS given by the caller instead of the message's own. Topic "a/b" with
// payload "hi" at QoS 1 has a body of 2 + 3 + 2 + 2 = 9, so 11 bytes in all.
int PublishMessage::FramedLen(uint8_t qos) const {
  int body = 2 + static_cast<int>(topic_.get().size() + payload_.get().size()) + (qos > 0 ? 2 : 0);
  return 1 + RemainingLengthSize(body) + body;
}

// Writes the packet with the QoS, retain bit and identifier given, and leaves the message
// untouched, so one message can be framed differently for each receiver. dst must have
// FramedLen(qos) bytes for the same qos, the topic may have at most 65535 bytes, and qos must be 0
// to 2.
void PublishMessage::Frame(uint8_t* dst, uint8_t qos, bool retain, uint16_t id) const {
  auto topic = topic_.get();
  auto pl = payload_.get();
  int body = 2 + static_cast<int>(topic.size() + pl.size()) + (qos > 0 ? 2 : 0);
  // 0x30 is the PUBLISH type in the high half, with DUP clear. QoS 1 with retain gives 0x33.
  dst[0] = static_cast<uint8_t>(0x30 | (qos << 1) | (retain ? 1 : 0));
  int k = 1 + PutRemainingLength(dst + 1, body);
  Put16(dst + k, static_cast<uint16_t>(topic.size()));
  std::memcpy(dst + k + 2, topic.data(), topic.size());
  k += 2 + static_cast<int>(topic.size());
  if (qos > 0) {
    Put16(dst + k, id);
    k += 2;
  }
  if (!pl.empty()) std::memcpy(dst + k, pl.data(), pl.size());
}

// ---- identifier-only packets ----

Result<int> PubackMessage::Decode(Bytes src) {
  auto h = DecodeHeader(src);
  if (!h.ok()) return h.error();
  int pos = h.value(), n = static_cast<int>(dbuf_.size());
  if (n - pos < 2) return ShortBody("puback", 2, n - pos);
  // Passes on where the identifier lies, not its value. Errors say "puback" for the other types of
  // this class too.
  ViewPacketId(pos);
  return n;
}

Status PubackMessage::EncodeBody(uint8_t* dst) {
  // Written as it stands, even if 0: an acknowledgement repeats the identifier of the packet it
  // answers, so none is drawn here.
  Put16(dst, PacketId());
  return Status::Ok();
}

// ---- SUBSCRIBE ----

Result<int> SubscribeMessage::Decode(Bytes src) {
  auto h = DecodeHeader(src);
  if (!h.ok()) return h.error();
  const uint8_t* p = dbuf_.data();
  int n = static_cast<int>(dbuf_.size()), pos = h.value();
  if (n - pos < 2) return ShortBody("subscribe", 2, n - pos);
  ViewPacketId(pos);
  pos += 2;
  // topics_ goes before own_ because its views may point into the strings that own_ keeps alive.
  topics_.clear();
  qos_.clear();
  own_.clear();
  // Each entry is a filter followed by one QoS byte, and topics_ and qos_ grow together, so that
  // index k means the same entry in both. On an error the entries read so far remain.
  while (pos < n) {
    auto t = ReadLP(p, n, pos);
    if (!t.ok()) return t.error();
    if (t.value().empty()) return Error("subscribe/Decode: Empty topic filter");
    if (pos >= n) return ShortBody("subscribe", 1, 0);
    topics_.push_back(t.value());
    qos_.push_back(p[pos++]);
  }
  if (topics_.empty()) return Error("subscribe/Decode: Empty topic list");
  return n;
}

Status SubscribeMessage::AddTopic(std::string_view filter, uint8_t qos) {
  if (qos > kMaxQos) return Error(gofmt::Sprintf("Invalid QoS %d", qos));
  // Adding a filter again replaces its QoS and keeps its place, so the list does not gain a second
  // entry.
  for (size_t k = 0; k < topics_.size(); ++k) {
    if (topics_[k] == filter) {
      qos_[k] = qos;
      MarkDirty();
      return Status::Ok();
    }
  }
  // The text is copied to the heap and the view refers to that copy, so it stays valid when own_
  // grows and moves its pointers.
  own_.push_back(std::make_shared<std::string>(filter));
  topics_.emplace_back(*own_.back());
  qos_.push_back(qos);
  MarkDirty();
  return Status::Ok();
}

void SubscribeMessage::RemoveTopic(std::string_view filter) {
  for (size_t k = 0; k < topics_.size(); ++k) {
    if (topics_[k] == filter) {
      topics_.erase(topics_.begin() + static_cast<long>(k));
      // Both lists must lose the same index, or later filters would be paired with the wrong QoS.
      // The string in own_ stays until the next Decode.
      qos_.erase(qos_.begin() + static_cast<long>(k));
      MarkDirty();
      return;
    }
  }
}

bool SubscribeMessage::TopicExists(std::string_view filter) const {
  return std::find(topics_.begin(), topics_.end(), filter) != topics_.end();
}

uint8_t SubscribeMessage::TopicQos(std::string_view filter) const {
  for (size_t k = 0; k < topics_.size(); ++k)
    if (topics_[k] == filter) return qos_[k];
  // 0x80 is the SUBACK code for failure, so it cannot be confused with a granted QoS of 0 to 2.
  return 0x80;
}

int SubscribeMessage::BodyLen() {
  int n = 2;
  // The 3 is the two-byte prefix and the QoS byte. One filter "a/b" gives 2 + 3 + 3 = 8.
  for (auto t : topics_) n += static_cast<int>(t.size()) + 3;
  return n;
}

Status SubscribeMessage::EncodeBody(uint8_t* dst) {
  // Done before the identifier is written below. The length is not affected, since BodyLen counts
  // the two bytes in any case.
  if (PacketId() == 0) SetPacketId(NextPacketId());
  Put16(dst, PacketId());
  int n = BodyLen(), pos = 2;
  for (size_t k = 0; k < topics_.size(); ++k) {
    if (auto st = WriteLP(dst, n, pos, topics_[k]); !st.ok()) return st;
    dst[pos++] = qos_[k];
  }
  return Status::Ok();
}

// ---- SUBACK ----

namespace {
// 0 to 2 are the granted QoS and 0x80 is a refusal.
bool ValidSubackCode(uint8_t c) { return c <= 2 || c == 0x80; }
}  // namespace

Result<int> SubackMessage::Decode(Bytes src) {
  auto h = DecodeHeader(src);
  if (!h.ok()) return h.error();
  int n = static_cast<int>(dbuf_.size()), pos = h.value();
  if (n - pos < 2) return ShortBody("suback", 2, n - pos);
  ViewPacketId(pos);
  pos += 2;
  // The codes have no count on the wire: they fill the rest of the packet, in the order of the
  // filters in the SUBSCRIBE. They are stored before they are checked, so a failed Decode leaves
  // them in codes_.
  codes_.assign(dbuf_.begin() + pos, dbuf_.end());
  for (size_t k = 0; k < codes_.size(); ++k)
    if (!ValidSubackCode(codes_[k]))
      return Error(gofmt::Sprintf("suback/Decode: Invalid return code %d for topic %d", codes_[k], k));
  return n;
}

Status SubackMessage::AddReturnCode(uint8_t c) {
  if (!ValidSubackCode(c)) return Error(gofmt::Sprintf("suback/AddReturnCode: Invalid return code %d. Must be 0, 1, 2, 0x80.", c));
  codes_.push_back(c);
  MarkDirty();
  return Status::Ok();
}

// Stops at the first bad code; those before it have been added and stay.
Status SubackMessage::AddReturnCodes(const std::vector<uint8_t>& cs) {
  for (auto c : cs)
    if (auto st = AddReturnCode(c); !st.ok()) return st;
  return Status::Ok();
}

Status SubackMessage::EncodeBody(uint8_t* dst) {
  for (size_t k = 0; k < codes_.size(); ++k)
    if (!ValidSubackCode(codes_[k])) return Error(gofmt::Sprintf("suback/Encode: Invalid return code %d for topic %d", codes_[k], k));
  Put16(dst, PacketId());
  if (!codes_.empty()) std::memcpy(dst + 2, codes_.data(), codes_.size());
  return Status::Ok();
}

// ---- UNSUBSCRIBE ----

Result<int> UnsubscribeMessage::Decode(Bytes src) {
  auto h = DecodeHeader(src);
  if (!h.ok()) return h.error();
  const uint8_t* p = dbuf_.data();
  int n = static_cast<int>(dbuf_.size()), pos = h.value();
  if (n - pos < 2) return ShortBody("unsubscribe", 2, n - pos);
  ViewPacketId(pos);
  pos += 2;
  // The same order as in SUBSCRIBE: views first, then the strings they may point into.
  topics_.clear();
  own_.clear();
  while (pos < n) {
    auto t = ReadLP(p, n, pos);
    if (!t.ok()) return t.error();
    topics_.push_back(t.value());
  }
  if (topics_.empty()) return Error("unsubscribe/Decode: Empty topic list");
  return n;
}

void UnsubscribeMessage::AddTopic(std::string_view filter) {
  // A filter already listed leaves the message as it is, not even marked dirty, so a decoded
  // packet can still be sent on unchanged.
  if (TopicExists(filter)) return;
  own_.push_back(std::make_shared<std::string>(filter));
  topics_.emplace_back(*own_.back());
  MarkDirty();
}

void UnsubscribeMessage::RemoveTopic(std::string_view filter) {
  auto it = std::find(topics_.begin(), topics_.end(), filter);
  if (it == topics_.end()) return;
  topics_.erase(it);
  MarkDirty();
}

bool UnsubscribeMessage::TopicExists(std::string_view filter) const {
  return std::find(topics_.begin(), topics_.end(), filter) != topics_.end();
}

int UnsubscribeMessage::BodyLen() {
  int n = 2;
  // Only the two-byte prefix is added, as there is no QoS byte here: one filter "a/b" gives 2 + 3
  // + 2 = 7.
  for (auto t : topics_) n += static_cast<int>(t.size()) + 2;
  return n;
}

Status UnsubscribeMessage::EncodeBody(uint8_t* dst) {
  if (PacketId() == 0) SetPacketId(NextPacketId());
  Put16(dst, PacketId());
  int n = BodyLen(), pos = 2;
  for (auto t : topics_)
    if (auto st = WriteLP(dst, n, pos, t); !st.ok()) return st;
  return Status::Ok();
}

// ---- header-only packets ----

Result<int> DisconnectMessage::Decode(Bytes src) {
  // These packets have no fields to parse, so the header check does the work. The result is the
  // packet's full size, as in the other decoders.
  auto h = DecodeHeader(src);
  if (!h.ok()) return h.error();
  return static_cast<int>(dbuf_.size());
}

}  // namespace vdr::broker::message
