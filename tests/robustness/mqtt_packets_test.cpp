// Mutated and truncated MQTT packets: the codec reads nothing outside a packet, and the
// broker closes only the sender of a bad packet while its other clients go on.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "qellib/net/broker/message.h"
#include "tests/qellib/net/broker/broker_testkit.h"
#include "tests/robustness/robust.h"

namespace vdr::broker {
namespace {

using testing::B;
using testing::Bytes;

std::vector<Bytes> Seeds() {
  return {
      B({0x10, 0x1B, 0, 4, 'M', 'Q', 'T', 'T', 4, 0xC6, 0, 60, 0, 1, 'c', 0, 1, 't', 0, 1, 'm', 0, 1, 'u', 0, 1, 'p'}),
      B({0x20, 0x02, 0x00, 0x00}),
      B({0x32, 0x07, 0x00, 0x01, 't', 0x00, 0x07, 'h', 'i'}),
      B({0x34, 0x07, 0x00, 0x01, 't', 0x00, 0x07, 'h', 'i'}),
      B({0x40, 0x02, 0x00, 0x07}), B({0x50, 0x02, 0x00, 0x07}), B({0x62, 0x02, 0x00, 0x07}), B({0x70, 0x02, 0x00, 0x07}),
      B({0x82, 0x0E, 0x00, 0x01, 0x00, 0x01, 'a', 0x00, 0x00, 0x05, 'a', '/', '#', '/', 'b', 0x01}),
      B({0x90, 0x03, 0x00, 0x01, 0x01}),
      B({0xA2, 0x05, 0x00, 0x01, 0x00, 0x01, 'a'}),
      B({0xB0, 0x02, 0x00, 0x01}), B({0xC0, 0x00}), B({0xD0, 0x00}), B({0xE0, 0x00}),
  };
}

Bytes Mutate(Bytes b, std::mt19937& rng) {
  int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits && !b.empty(); ++e) {
    switch (rng() % 4) {
      case 0: b[rng() % b.size()] = static_cast<uint8_t>(rng()); break;
      case 1: b.resize(rng() % b.size()); break;
      case 2: b.insert(b.begin() + static_cast<long>(rng() % (b.size() + 1)), static_cast<uint8_t>(rng())); break;
      default: b[rng() % b.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    }
  }
  return b;
}

// Each mutated packet is either refused with an error or read as exactly the packet its
// header frames: the count read covers the fixed header and the remaining length, it never
// passes the bytes given, and the record encodes back to those same bytes, which read again
// the same way.
TEST(RobustMqtt, CodecOnMutatedPackets) {
  std::mt19937 rng(robust::Seed(30));
  auto seeds = Seeds();
  int read = 0, refused = 0;
  for (int k = 0; k < robust::Cases(20000); ++k) {
    Bytes b = Mutate(seeds[static_cast<size_t>(k) % seeds.size()], rng);
    if (b.empty()) continue;
    SCOPED_TRACE(::testing::Message() << "case " << k);
    // An exact-size copy on the heap, so a read past it is caught by the sanitizers.
    auto heap = std::make_unique<uint8_t[]>(b.size());
    std::memcpy(heap.get(), b.data(), b.size());
    const int type = heap[0] >> 4;
    auto m = message::New(static_cast<message::MessageType>(type));
    ASSERT_EQ(m.ok(), type >= 1 && type <= 14);
    if (!m.ok()) {
      EXPECT_EQ(m.ErrorText(), "msgtype/NewMessage: Invalid message type " + std::to_string(type));
      continue;
    }
    auto r = m.value()->Decode(message::Bytes(heap.get(), b.size()));
    if (!r.ok()) {
      EXPECT_FALSE(r.ErrorText().empty());
      ++refused;
      continue;
    }
    ++read;
    const int n = r.value();
    ASSERT_GT(n, 0);
    ASSERT_LE(static_cast<size_t>(n), b.size());
    EXPECT_EQ(static_cast<int>(m.value()->Type()), type);
    const int header = n - m.value()->RemainingLength();  // type byte and length, 2 to 5 bytes
    EXPECT_GE(header, 2);
    EXPECT_LE(header, 5);
    ASSERT_EQ(m.value()->Len(), n);
    std::vector<uint8_t> out(static_cast<size_t>(n));
    auto w = m.value()->Encode(message::Bytes(out));
    ASSERT_TRUE(w.ok()) << w.ErrorText();
    EXPECT_EQ(w.value(), n);
    EXPECT_EQ(out, Bytes(b.begin(), b.begin() + n));
    auto again = message::New(static_cast<message::MessageType>(type));
    auto r2 = again.value()->Decode(message::Bytes(out));
    ASSERT_TRUE(r2.ok()) << r2.ErrorText();
    EXPECT_EQ(r2.value(), n);
  }
  // The mutations reach both answers.
  EXPECT_GT(read, 1000);
  EXPECT_GT(refused, 1000);
}

TEST(RobustMqtt, BadPacketsCloseOnlyTheirSender) {
  testing::BrokerFixture f;
  testing::Raw watcher(f.port);
  watcher.Connect("watcher");
  watcher.Subscribe("t", 0);
  std::mt19937 rng(robust::Seed(31));
  auto seeds = Seeds();
  testing::Raw pub(f.port);
  pub.Connect("pub");
  for (int k = 0; k < robust::Cases(60); ++k) {
    {
      testing::Raw bad(f.port);
      bad.Connect("bad" + std::to_string(k));
      Bytes b = Mutate(seeds[static_cast<size_t>(k) % seeds.size()], rng);
      bad.Send(b);
      (void)bad.Read(64, std::chrono::milliseconds(20));
    }
    // The others are unaffected.
    pub.Send(testing::Publish("t", "ok"));
    ASSERT_EQ(watcher.Read(7), B({0x30, 0x05, 0x00, 0x01, 't', 'o', 'k'})) << "case " << k;
  }
  // Mutated CONNECTs as the first packet as well.
  for (int k = 0; k < robust::Cases(60); ++k) {
    testing::Raw bad(f.port);
    bad.Send(Mutate(seeds[0], rng));
    (void)bad.Read(4, std::chrono::milliseconds(20));
  }
  pub.Send(testing::Publish("t", "ok"));
  EXPECT_EQ(watcher.Read(7), B({0x30, 0x05, 0x00, 0x01, 't', 'o', 'k'}));
}

}  // namespace
}  // namespace vdr::broker
