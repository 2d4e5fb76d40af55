// Random byte streams through the gateway's 13-byte codec and the framework's default
// type-length-value codec, read from a real socket: every stream ends in messages and then
// one clean error, never a crash or a hang.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "pkg/ltcp/errors.h"
#include "pkg/ltcp/message.h"
#include "pkg/ltcp/socket.h"
#include "tests/robustness/robust.h"
#include "vodaderav/can/gateway_codec.h"

namespace vdr {
namespace {

constexpr int32_t kKnown = 0x5A17;

class RawMessage : public ltcp::Message {
 public:
  RawMessage(int32_t number, ltcp::Bytes body) : number_(number), body_(std::move(body)) {}
  int32_t MessageNumber() const override { return number_; }
  Result<ltcp::Bytes> Serialize() const override { return body_; }

 private:
  int32_t number_;
  ltcp::Bytes body_;
};

// Decodes everything `stream` holds; the messages read, and the error that ended it.
std::pair<std::vector<ltcp::MessagePtr>, std::string> DecodeAll(ltcp::Codec& codec, const ltcp::Bytes& stream) {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::thread writer([&] {
    size_t off = 0;
    while (off < stream.size()) {
      ssize_t n = ::write(fds[1], stream.data() + off, stream.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::close(fds[1]);
  });
  ltcp::Socket sock(fds[0]);
  std::vector<ltcp::MessagePtr> got;
  std::string err;
  for (size_t guard = 0; guard <= stream.size() + 1; ++guard) {
    auto m = codec.Decode(sock);
    if (!m.ok()) {
      if (ltcp::IsUndefined(m.error())) continue;  // its body was consumed: the stream goes on
      err = m.ErrorText();
      break;
    }
    got.push_back(m.value());
  }
  sock.Close();
  writer.join();
  return {got, err};
}

TEST(StreamCodecs, GatewayCodecOnRandomStreams) {
  std::mt19937 rng(robust::Seed(7001));
  can::MyTypeCodec codec;
  for (int n = 0; n < robust::Cases(300); ++n) {
    ltcp::Bytes stream(rng() % 700);
    for (auto& b : stream) b = static_cast<uint8_t>(rng());
    auto [msgs, err] = DecodeAll(codec, stream);
    ASSERT_EQ(msgs.size(), stream.size() / can::kGatewayRecordSize);
    // A cut record ends the stream too (the codec reads a record's head and data apart).
    if (stream.size() % can::kGatewayRecordSize == 0) EXPECT_EQ(err, "EOF");
    else EXPECT_TRUE(err == "EOF" || err == "unexpected EOF") << err;
    for (size_t i = 0; i < msgs.size(); ++i) {
      auto* m = dynamic_cast<const can::Message*>(msgs[i].get());
      ASSERT_NE(m, nullptr);
      ASSERT_TRUE(m->Content.DataLen == 0 || m->Content.DataLen == 8);
      // What the service sends back out of a decoded frame is 13 bytes again.
      auto out = codec.Encode(*m);
      ASSERT_TRUE(out.ok());
      EXPECT_EQ(out->size(), can::kGatewayRecordSize);
    }
  }
}

TEST(StreamCodecs, TypeLengthValueCodecOnRandomAndMutatedStreams) {
  std::mt19937 rng(robust::Seed(7002));
  ltcp::Register(kKnown, [](const ltcp::Bytes& b) -> Result<ltcp::MessagePtr> {
    return ltcp::MessagePtr(std::make_shared<RawMessage>(kKnown, b));
  }, [](const ltcp::ContextPtr&, const ltcp::WriteCloserPtr&) {});
  ltcp::TypeLengthValueCodec codec;
  for (int n = 0; n < robust::Cases(400); ++n) {
    ltcp::Bytes stream;
    // Well-formed messages of the known type, then mutations: random bytes, a huge length,
    // an unknown type, a cut-off tail.
    const int count = static_cast<int>(rng() % 5);
    for (int i = 0; i < count; ++i) {
      auto enc = codec.Encode(RawMessage(kKnown, ltcp::Bytes(rng() % 40, static_cast<uint8_t>(i))));
      ASSERT_TRUE(enc.ok());
      stream.insert(stream.end(), enc->begin(), enc->end());
    }
    switch (rng() % 4) {
      case 0: for (int i = static_cast<int>(rng() % 64); i > 0; --i) stream.push_back(static_cast<uint8_t>(rng())); break;
      case 1: stream.insert(stream.end(), {0x17, 0x5A, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}); break;
      case 2: stream.insert(stream.end(), {1, 2, 3, 4, 2, 0, 0, 0, 9, 9}); break;
      default: if (!stream.empty()) stream.resize(stream.size() - 1 - rng() % stream.size() / 2); break;
    }
    if (!stream.empty() && rng() % 3 == 0) stream[rng() % stream.size()] = static_cast<uint8_t>(rng());
    auto [msgs, err] = DecodeAll(codec, stream);
    EXPECT_FALSE(err.empty());
    for (const auto& m : msgs) EXPECT_EQ(m->MessageNumber(), kKnown);
  }
}

}  // namespace
}  // namespace vdr
