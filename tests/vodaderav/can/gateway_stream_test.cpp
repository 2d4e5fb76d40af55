// How a gateway stream is cut into records when bytes go astray: the cut alone on bytes at
// hand, the stream codec over a socket pair, and the gateway link over loopback sockets
// with the gateway simulator, its terminal answering baud-rate checks (AB 02 → AB 08 AA BB
// FF FF FF FF) in a steady stream while fragments of every kind cut in.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "pkg/ltcp/socket.h"
#include "tests/support/testsupport.h"
#include "tests/vodaderav/can/gateway_kit.h"
#include "tests/vodaderav/can/recording_sink.h"
#include "tools/gatewaysim/gatewaysim.h"
#include "vodaderav/can/gateway_codec.h"
#include "vodaderav/data/can_smart.h"
#include "vodaderav/data/local/config.h"

namespace vdr::can {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using testing::Eventually;

constexpr uint8_t kTerminal = 13;

Bytes Join(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes RecordBytes(const gatewaysim::Record& r) { return Bytes(r.begin(), r.end()); }

// A baud-rate check of the terminal; `seq` rides in the padding so that a test can tell
// which checks were read (the codec looks at no byte of a length code 8 record's data).
Bytes Check(uint16_t seq) {
  const uint8_t data[8] = {0xAB, 0x02, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0, 0, 0, 0};
  return RecordBytes(gatewaysim::MakeRecord(kTerminal, data));
}
const Bytes kCheck = [] {
  const uint8_t data[8] = {0xAB, 0x02, 0, 0, 0, 0, 0, 0};
  return RecordBytes(gatewaysim::MakeRecord(kTerminal, data));
}();

struct Fragment {
  const char* name;
  Bytes bytes;
};
// Every kind of fragment a gateway link meets: runs of zeros, noise, a record cut short.
std::vector<Fragment> Fragments() {
  std::mt19937 rng(69);
  Bytes noise(10);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  return {{"8 zero bytes", Bytes(8, 0)},
          {"10 zero bytes", Bytes(10, 0)},
          {"12 zero bytes", Bytes(12, 0)},
          {"10 random bytes", noise},
          {"a record cut to 6", Bytes(kCheck.begin(), kCheck.begin() + 6)},
          {"a record cut to 9", Bytes(kCheck.begin(), kCheck.begin() + 9)}};
}

// --- the cut ---------------------------------------------------------------------------

TEST(GatewayStreamCut, ARecordFitsOnlyAsATerminalSendsIt) {
  const std::vector<std::pair<Bytes, bool>> records = {
      {{0x08, 0, 0, 0, 0x0D, 0xAB, 0x02, 1, 2, 3, 4, 5, 6}, true},  // standard, length code 8
      {{0x88, 0, 0, 0, 0x0D, 9, 9, 9, 9, 9, 9, 9, 9}, true},        // extended
      {{0x08, 0, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9}, true},           // the broadcast address
      {{0x88, 0, 0xFF, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9}, true},        // the empty frame 0xFF0
      {{0x02, 0, 0, 0, 0x0D, 0x4F, 0x02, 0, 0, 0, 0, 0, 0}, true},  // length code 2, zeros past it
      {{0x02, 0, 0, 0, 0x0D, 0x4F, 0x02, 0, 0, 0, 0, 0, 1}, false}, // a byte past the length code
      {{0x00, 0, 0, 0, 0x08, 0, 0, 0, 0x0D, 0xAB, 0x02, 0, 0}, false},  // zeros shifted onto a head
      {Bytes(13, 0), false},                                        // a length code of 0: no data
      {{0x80, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},        // the empty frame has none
      {{0x09, 0, 0, 0, 0x0D, 0, 0, 0, 0, 0, 0, 0, 0}, false},       // length code above 8
      {{0x18, 0, 0, 0, 0x0D, 0, 0, 0, 0, 0, 0, 0, 0}, false},       // bit 4
      {{0x28, 0, 0, 0, 0x0D, 0, 0, 0, 0, 0, 0, 0, 0}, false},       // bit 5
      {{0x08, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}, false},          // an identifier no terminal has
      {{0x88, 0x1F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {{0x08, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},       // 0xFF0 is extended only
  };
  for (const auto& [r, fits] : records) {
    EXPECT_EQ(FitsGatewayRecord(r.data(), r.size()), fits) << gatewaysim::Hex(r);
    // A prefix fits when the whole does, and a head is the first five bytes of it.
    if (fits) {
      for (size_t n = 0; n <= r.size(); ++n) EXPECT_TRUE(FitsGatewayRecord(r.data(), n)) << gatewaysim::Hex(r) << n;
      EXPECT_TRUE(PlausibleGatewayHead(r.data()));
    }
  }
}

// Records of the shapes a gateway may send that terminals do not: each is still a record.
const Bytes kBits54 = {0x38, 0, 0, 0, kTerminal, 0xAB, 0x02, 0, 0, 0, 0, 0, 0};
const Bytes kStalePadding = {0x02, 0, 0, 0, kTerminal, 0xAB, 0x02, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
const Bytes kStandardID = {0x08, 0, 0, 0x01, 0x01, 0xAB, 0x02, 0, 0, 0, 0, 0, 0};  // ID 5
const Bytes kLengthZero = {0x00, 0, 0, 0, kTerminal, 0xAB, 0x02, 0, 0, 0, 0, 0, 0};

TEST(GatewayStreamCut, ARecordIsTakenOnceWhatFollowsConfirmsItAndDroppedWhenItShowsItDamaged) {
  const Bytes a = Check(1), b = Check(2);
  const uint8_t keyData[8] = {0x42, 0x03, 0x05, 0, 0, 0, 0, 0};
  const Bytes lc2 = {0x02, 0, 0, 0, kTerminal, 0x4F, 0x02, 0, 0, 0, 0, 0, 0};
  Bytes doubled = a;
  doubled.insert(doubled.begin() + 8, doubled[8]);
  const Bytes cut11(a.begin(), a.begin() + 11);
  struct Case {
    const char* name;
    Bytes bytes;
    bool aligned, quiet;
    size_t skip;
    bool damaged, record;
    size_t need;
  };
  const std::vector<Case> cases = {
      {"nothing yet", {}, true, false, 0, false, false, 1},
      {"a record begun", {a.begin(), a.begin() + 6}, true, false, 0, false, false, 13},
      {"a record begun and left", {a.begin(), a.begin() + 6}, true, true, 6, false, false, 0},
      {"a record waits for what follows", a, true, false, 0, false, false, 14},
      {"and is taken when nothing follows", a, true, true, 0, false, true, 0},
      {"a record and the head of the next", Join({a, {b.begin(), b.begin() + 5}}), true, false, 0, false, true, 0},
      {"a record and part of a head", Join({a, {0x08, 0}}), true, false, 0, false, false, 18},
      {"a byte no record starts with after a record", Join({a, {0xFF}}), true, false, 0, false, false, 26},
      {"… and nothing more in the record's time", Join({a, {0xFF}}), true, true, 13, true, false, 0},
      {"a record cut to 11 and a whole one", Join({cut11, lc2}), true, false, 0, false, false, 26},
      {"… the stream quiet after it", Join({cut11, lc2}), true, true, 11, true, false, 0},
      {"… a record after it", Join({cut11, lc2, b}), true, false, 11, true, false, 0},
      {"a record with a doubled byte", Join({doubled, b, b}), true, false, 14, true, false, 0},
      {"a record before one of another shape", Join({a, kBits54, b}), true, false, 0, false, true, 0},
      {"records of other shapes only", Join({kBits54, kStalePadding, kStandardID, kLengthZero}), true, false, 0,
       false, true, 0},
      {"… and too few of them to tell", Join({kBits54, kStalePadding}), true, false, 0, false, false, 31},
      {"… on a quiet stream", Join({kBits54, kStalePadding}), true, true, 0, false, true, 0},
      {"a key record in a stream", Join({RecordBytes(gatewaysim::MakeRecord(kTerminal, keyData)), a}), true, false,
       0, false, true, 0},
      {"misaligned: a byte no record starts with", Join({{0xFF}, a}), false, false, 1, false, false, 0},
      {"misaligned: a record waits for the one after it", a, false, false, 0, false, false, 26},
      {"… and is taken alone when nothing follows", a, false, true, 0, false, true, 0},
      {"misaligned: the next bytes deny it", Join({a, Bytes(6, 0), {0x08}}), false, false, 1, false, false, 0},
      {"misaligned: two in a row", Join({a, b}), false, false, 0, false, true, 0},
      {"misaligned: one of another shape is no alignment", kBits54, false, true, 1, false, false, 0},
  };
  for (const auto& c : cases) {
    const GatewayCut got = CutGatewayStream(c.bytes.data(), c.bytes.size(), c.aligned, c.quiet);
    EXPECT_EQ(got.skip, c.skip) << c.name;
    EXPECT_EQ(got.damaged, c.damaged) << c.name;
    EXPECT_EQ(got.record, c.record) << c.name;
    EXPECT_EQ(got.need, c.need) << c.name;
  }
}

// --- the stream codec over a socket pair -------------------------------------------------

// Reads what a writer sends with the stream codec until the stream ends.
std::vector<vci::VCI_CAN_OBJ> ReadAll(ltcp::Codec& codec, const std::function<void(int fd)>& write) {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::thread writer([&] {
    write(fds[1]);
    ::close(fds[1]);
  });
  ltcp::Socket sock(fds[0]);
  std::vector<vci::VCI_CAN_OBJ> got;
  for (auto m = codec.Decode(sock); m.ok(); m = codec.Decode(sock))
    got.push_back(static_cast<const Message&>(*m.value()).Content);
  writer.join();
  sock.Close();
  return got;
}

void WriteAll(int fd, const Bytes& b) {
  size_t off = 0;
  while (off < b.size()) {
    ssize_t n = ::write(fd, b.data() + off, b.size() - off);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// The checks of a steady stream read back: how many of `sent` were lost, and whether any
// frame was other than one of them.
struct Tally {
  int lost = 0;
  int strange = 0;
};
Tally Count(const std::vector<vci::VCI_CAN_OBJ>& got, int sent) {
  std::map<int, int> seen;
  Tally t;
  for (const auto& f : got) {
    const bool check = f.ID == kTerminal && f.Data[0] == 0xAB && f.Data[1] == 0x02 && f.Data[4] == 0;
    if (!check) {
      ++t.strange;
      continue;
    }
    ++seen[(f.Data[2] << 8) | f.Data[3]];
  }
  for (int i = 0; i < sent; ++i) t.lost += seen[i] == 0;
  for (const auto& [seq, n] : seen) t.strange += n > 1 || seq >= sent;
  return t;
}

TEST(GatewayStreamCodec, AStreamRealignsWithinTwoRecordsOfAFragmentPauseOrNoPause) {
  constexpr int kBefore = 20, kAfter = 30;
  for (bool paced : {false, true}) {
    for (const auto& frag : Fragments()) {
      const std::string name = std::string(frag.name) + (paced ? ", 100 records a second" : ", in one write");
      testkit::LogCapture log;
      GatewayStreamCodec codec;
      const auto got = ReadAll(codec, [&](int fd) {
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < kBefore + kAfter; ++i) {
          Bytes out = i == kBefore ? Join({frag.bytes, Check(uint16_t(i))}) : Check(uint16_t(i));
          if (!paced) {
            Bytes all;
            for (int j = 0; j < kBefore + kAfter; ++j)
              all = Join({all, j == kBefore ? frag.bytes : Bytes{}, Check(uint16_t(j))});
            WriteAll(fd, all);
            return;
          }
          WriteAll(fd, out);
          next += 10ms;
          std::this_thread::sleep_until(next);
        }
      });
      const Tally t = Count(got, kBefore + kAfter);
      EXPECT_LE(t.lost, 2) << name;
      EXPECT_LE(t.strange, 1) << name;  // at most a cut record joined to the next one's start
      for (const auto& f : got) EXPECT_EQ(f.ID, kTerminal) << name;
      EXPECT_EQ(log.Count("数据错位"), 1) << name;
    }
  }
}

TEST(GatewayStreamCodec, AWholeStreamIsCutAsTheRecordCodecCutsIt) {
  std::mt19937 rng(53);
  Bytes stream;
  for (int i = 0; i < 400; ++i) {
    uint8_t data[8];
    for (auto& d : data) d = static_cast<uint8_t>(rng());
    stream = Join({stream, RecordBytes(gatewaysim::MakeRecord(static_cast<uint8_t>(rng()), data, i % 3 == 0))});
  }
  stream = Join({stream, {0x88, 0, 0xFF, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9}});
  testkit::LogCapture log;
  MyTypeCodec plain;
  GatewayStreamCodec codec;
  const auto want = ReadAll(plain, [&](int fd) { WriteAll(fd, stream); });
  const auto got = ReadAll(codec, [&](int fd) { WriteAll(fd, stream); });
  ASSERT_EQ(got.size(), 401u);
  ASSERT_EQ(want.size(), 401u);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].ID, want[i].ID) << i;
    EXPECT_EQ(got[i].DataLen, want[i].DataLen) << i;
    EXPECT_TRUE(std::equal(got[i].Data, got[i].Data + 8, want[i].Data)) << i;
  }
  EXPECT_EQ(log.Count("数据错位"), 0);
}

// Bytes after a record cannot be told from a byte doubled inside it: the record before them
// is dropped with them, and the episode's line counts it. Bytes at the start of a write,
// after a record already taken, cost no record.
TEST(GatewayStreamCodec, StrayBytesAreSkippedAndTheEpisodeLoggedOnceWithItsCount) {
  struct Case {
    Bytes stray;
    bool ownWrite;  // the strays begin a write of their own, after the record before them was taken
    size_t records;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{0xFF}, false, 3, "数据错位 已跳过14字节 丢弃受损记录1条"},  // an information byte no frame has
      {{0x08}, false, 3, "数据错位 已跳过14字节 丢弃受损记录1条"},  // one that fits: the identifier after it does not
      {{0x00, 0x00, 0x00}, false, 3, "数据错位 已跳过16字节 丢弃受损记录1条"},
      {{0xFF}, true, 4, "数据错位 已跳过1字节"},
      {{0x00, 0x00, 0x00}, true, 4, "数据错位 已跳过3字节"},
  };
  for (const auto& c : cases) {
    const std::string name = gatewaysim::Hex(c.stray) + (c.ownWrite ? " in a write of their own" : "");
    testkit::LogCapture log;
    GatewayStreamCodec codec;
    const auto got = ReadAll(codec, [&](int fd) {
      if (!c.ownWrite) return WriteAll(fd, Join({kCheck, c.stray, kCheck, kCheck, kCheck}));
      WriteAll(fd, kCheck);
      std::this_thread::sleep_for(50ms);
      WriteAll(fd, Join({c.stray, kCheck, kCheck, kCheck}));
    });
    ASSERT_EQ(got.size(), c.records) << name;
    for (const auto& f : got) EXPECT_EQ(f.ID, kTerminal);
    EXPECT_EQ(log.Count("数据错位"), 1) << name;
    EXPECT_EQ(log.Count(c.line), 1) << name;
  }
}

// A record whose halves arrive apart, as a retransmitted segment does, is one record; one
// whose rest never comes within the record's time is dropped with what came of it.
TEST(GatewayStreamCodec, ARecordDelayedByTheNetworkIsTakenWholeAndOneLeftIncompleteIsDropped) {
  struct Case {
    const char* name;
    int64_t timeoutMs;  // the setting; 0 its default
    std::chrono::milliseconds pause;
    size_t frames, skipped;  // whole checks read; bytes dropped
  };
  const Case cases[] = {
      {"halves 300 ms apart", 0, 300ms, 3, 0},
      {"the rest after the record's time", 100, 400ms, 2, 13},  // the late 7 bytes cannot start a
                                                                // record: dropped with the 6
  };
  for (const auto& c : cases) {
    setup::Config.NetCan.RecordTimeoutMs = c.timeoutMs;
    testkit::LogCapture log;
    GatewayStreamCodec codec;
    const auto got = ReadAll(codec, [&](int fd) {
      WriteAll(fd, kCheck);
      WriteAll(fd, Bytes(kCheck.begin(), kCheck.begin() + 6));
      std::this_thread::sleep_for(c.pause);
      WriteAll(fd, Join({Bytes(kCheck.begin() + 6, kCheck.end()), kCheck}));
    });
    setup::Config.NetCan.RecordTimeoutMs = 0;
    EXPECT_EQ(got.size(), c.frames) << c.name;
    for (const auto& f : got) EXPECT_EQ(f.Data[0], 0xAB) << c.name;
    if (c.skipped == 0) {
      EXPECT_EQ(log.Count("数据错位"), 0) << c.name;
    } else {
      EXPECT_EQ(log.Count(gofmt::Sprintf("数据错位 已跳过%d字节", c.skipped)), 1) << c.name;
    }
  }
}

// --- the gateway link over sockets ------------------------------------------------------

// A steady stream of checks at 100 records a second through the service's gateway link,
// each kind of fragment cutting in: at most two checks after it go unanswered, and no reply
// goes to a terminal that never spoke.
TEST(GatewayStreamLink, AFragmentInASteadyStreamCostsAtMostTwoChecks) {
  testkit::LogCapture log;
  auto served = ServeOneGateway(log, 1, {kTerminal}, kTerminal);
  ASSERT_TRUE(served);
  auto& gw = *served;

  constexpr int kChecks = 60;
  for (const auto& frag : Fragments()) {
    const size_t before = gw.Messages().size();
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < kChecks; ++i) {
      ASSERT_TRUE(gw.SendBytes(0, i == kChecks / 2 ? Join({frag.bytes, kCheck}) : kCheck).ok());
      next += 10ms;
      std::this_thread::sleep_until(next);
    }
    // Each check read is answered; the answers of the last ones come within moments.
    gw.WaitMessages(before + kChecks, kTerminal, 2s);
    const size_t answered = gw.Messages().size() - before;
    EXPECT_GE(answered, size_t(kChecks - 2)) << frag.name;
    EXPECT_LE(answered, size_t(kChecks)) << frag.name;
  }
  for (const auto& m : gw.Messages()) EXPECT_EQ(m.address, kTerminal);
  EXPECT_EQ(log.Count("接收份额已满"), 0);
  EXPECT_EQ(log.Count("数据错位"), int(Fragments().size()));
  gw.Disconnect();
}

// Records of every shape the gateway format allows reach their terminal's handler and are
// answered; a card or key record cut short or with a byte doubled is never acted on, alone
// or inside a steady stream, and the message after it is.
TEST(GatewayStreamLink, RecordsOfEveryShapeAreAnsweredAndDamagedOnesActOnNothing) {
  testkit::LogCapture log;
  auto sink = std::make_shared<testing::RecordingSink>();
  auto served = ServeOneGateway(log, 1, {kTerminal, 5}, kTerminal, sink);
  ASSERT_TRUE(served);
  auto& gw = *served;
  const std::vector<std::pair<Bytes, uint8_t>> shapes = {
      {kBits54, kTerminal}, {kStalePadding, kTerminal}, {kStandardID, 5}, {kLengthZero, kTerminal}};
  for (const auto& [rec, address] : shapes) {
    const std::string answered = gofmt::Sprintf("设备: %d 波特率检测", address);
    const int before = log.Count(answered);
    ASSERT_TRUE(gw.SendBytes(0, rec).ok());
    EXPECT_TRUE(log.WaitForCount(answered, before + 1, 2s)) << gatewaysim::Hex(rec);
  }

  auto record = [](const Bytes& message) {
    uint8_t data[8] = {};
    std::copy(message.begin(), message.begin() + std::min<size_t>(8, message.size()), data);
    return RecordBytes(gatewaysim::MakeRecord(kTerminal, data));
  };
  const Bytes card = record(gatewaysim::CardMessage("0011110001"));
  Bytes doubled = card;
  doubled.insert(doubled.begin() + 9, doubled[9]);
  const Bytes key5 = record(gatewaysim::KeyMessage(5));
  const Bytes key7 = {0x03, 0, 0, 0, kTerminal, 0x42, 0x03, 0x07, 0, 0, 0, 0, 0};  // length code 3
  struct Damage {
    const char* name;
    Bytes damaged, next;  // the next record comes in a later write
  };
  const std::vector<Damage> damages = {
      {"a card record cut by 2, then a length code 3 record", {card.begin(), card.end() - 2}, key7},
      {"a card record with a byte doubled", doubled, key7},
      {"a key record cut to 7", {key5.begin(), key5.begin() + 7}, key7},
  };
  for (bool stream : {false, true}) {
    for (const auto& d : damages) {
      const std::string name = std::string(d.name) + (stream ? ", inside 100 records a second" : "");
      const size_t events = sink->Events().size();
      auto next = std::chrono::steady_clock::now();
      for (int i = 0; i < (stream ? 40 : 1); ++i) {
        if (i == (stream ? 20 : 0)) {
          ASSERT_TRUE(gw.SendBytes(0, d.damaged).ok());
          std::this_thread::sleep_for(5ms);
          ASSERT_TRUE(gw.SendBytes(0, d.next).ok());
        } else {
          ASSERT_TRUE(gw.SendBytes(0, kCheck).ok());
        }
        next += 10ms;
        std::this_thread::sleep_until(next);
      }
      EXPECT_TRUE(Eventually([&] { return sink->Events().size() > events; }, 2s)) << name;
      std::this_thread::sleep_for(100ms);
      const auto all = sink->Events();
      ASSERT_EQ(all.size(), events + 1) << name << ": " << ::testing::PrintToString(all);
      EXPECT_EQ(all.back(), "key 13 7") << name;
    }
  }
  EXPECT_GE(log.Count("丢弃受损记录1条"), 4);
  gw.Disconnect();
}

}  // namespace
}  // namespace vdr::can
