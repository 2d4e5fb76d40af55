// The connection ring buffer's edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <atomic>
#include <numeric>
#include <thread>

#include "qellib/net/broker/buffer.h"

namespace vdr::broker::service {
namespace {

// Zero picks the default of 262144 bytes. 1000 is below the minimum as well as not a power of two,
// so its message also shows which test comes first, while 8192 passes the power test and fails
// only on the minimum.
TEST(RingBuffer, Sizes) {
  EXPECT_EQ(Buffer::New(0).value()->Size(), 262144);
  EXPECT_EQ(Buffer::New(1000).ErrorText(), "Size must be power of two. Try 1024.");
  EXPECT_EQ(Buffer::New(8192).ErrorText(), "Size must at least be 16384. Try 16384.");
  EXPECT_EQ(Buffer::New(1000 * 1000).ErrorText(), "Size must be power of two. Try 1048576.");  // power test first
  EXPECT_EQ(Buffer::New(-1).ErrorText(), kErrNegativeCount);
}

TEST(RingBuffer, WrappedPacketReadsInOrder) {
  auto b = Buffer::New(16384).value();
  // Writing and committing 16380 bytes leaves the ring empty with both positions 4 bytes before
  // the end of its 16384, so the 10-byte packet has to lie in two parts, 4 at the end and 6 at the
  // start.
  std::vector<uint8_t> fill(16380, 1);
  ASSERT_TRUE(b->Write(fill).ok());
  ASSERT_TRUE(b->ReadCommit(16380).ok());
  std::vector<uint8_t> pkt(10);
  std::iota(pkt.begin(), pkt.end(), 0);
  // The view covers only the 4 bytes up to the end of storage, and wraps tells the caller that the
  // rest of the room lies elsewhere.
  auto room = b->WriteWait(10).value();
  EXPECT_TRUE(room.wraps);
  EXPECT_EQ(room.view.size(), 4u);
  ASSERT_TRUE(b->Write(pkt).ok());
  auto v = b->ReadWait(10).value();
  EXPECT_EQ(std::vector<uint8_t>(v.begin(), v.end()), pkt);
}

TEST(RingBuffer, PeekLimitsAndClose) {
  auto b = Buffer::New(0).value();
  std::vector<uint8_t> hundred(100, 7);
  ASSERT_TRUE(b->Write(hundred).ok());
  // A peek for more than is held gives both the bytes there are and an error, and takes nothing
  // out: the commit of 100 below still succeeds.
  auto pk = b->ReadPeek(8192).value();
  EXPECT_EQ(pk.view.size(), 100u);
  ASSERT_TRUE(pk.error.has_value());
  EXPECT_EQ(pk.error->Text(), kErrInsufficientData);
  // One byte more than the ring can ever hold is refused at once, since no writer could end that
  // wait.
  EXPECT_EQ(b->ReadWait(262145).ErrorText(), kErrBufferFull);
  EXPECT_EQ(b->ReadCommit(101).ErrorText(), kErrInsufficientData);
  ASSERT_TRUE(b->ReadCommit(100).ok());

  // The ring is empty by now, so the ReadWait below can return only through this Close. The delay
  // gives it time to be waiting already.
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    b->Close();
  });
  EXPECT_EQ(b->ReadWait(10).ErrorText(), kErrEOF);
  closer.join();
  EXPECT_EQ(b->Write(hundred).ErrorText(), kErrEOF);
}

TEST(RingBuffer, BoundedWaitForRoomRunsOut) {
  auto b = Buffer::New(16384).value();
  std::vector<uint8_t> full(16384, 1);
  ASSERT_TRUE(b->Write(full).ok());
  // The ring is full and nobody reads, so the deadline is the only way out of this wait.
  auto r = b->WriteWait(1, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
  EXPECT_EQ(r.ErrorText(), kErrNoRoomInTime);
}

TEST(RingBuffer, ReadFromNeverWrapsAReadAndWriteToDrains) {
  auto b = Buffer::New(16384).value();
  std::vector<uint8_t> fill(16000, 1);
  ASSERT_TRUE(b->Write(fill).ok());
  ASSERT_TRUE(b->ReadCommit(16000).ok());
  std::vector<size_t> asked;
  int calls = 0;
  // The source fills the first request whole and ends on the second. asked and calls need no lock,
  // because they are read only after the join.
  std::thread producer([&] {
    (void)b->ReadFrom([&](uint8_t* dst, size_t n) -> Result<size_t> {
      asked.push_back(n);
      if (++calls > 1) return Error("EOF");
      std::memset(dst, 2, n);
      return n;
    });
  });
  producer.join();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], 384u);   // up to the end of storage only
  EXPECT_EQ(asked[1], 8192u);  // then a whole piece from the start
  EXPECT_TRUE(b->Closed());
  std::vector<uint8_t> sink;
  // The buffer is closed by the end of the source, so WriteTo comes back with an error instead of
  // waiting for more bytes.
  auto w = b->WriteTo([&](const uint8_t* p, size_t n) {
    sink.insert(sink.end(), p, p + n);
    return Status::Ok();
  });
  EXPECT_FALSE(w.ok());
}

TEST(RingBuffer, PacketAsLargeAsTheRingComesInWhateverThePieces) {
  auto b = Buffer::New(16384).value();
  std::vector<uint8_t> sent(16384);
  std::iota(sent.begin(), sent.end(), 0);
  size_t off = 0;
  std::thread producer([&] {
    (void)b->ReadFrom([&](uint8_t* dst, size_t n) -> Result<size_t> {
      if (off == sent.size()) return Error("EOF");
      // At most 1,000 bytes a call means at least 17 calls before the source can report its end.
      n = std::min({n, size_t{1000}, sent.size() - off});  // 1,000-byte pieces
      std::memcpy(dst, sent.data() + off, n);
      off += n;
      return n;
    });
  });
  // The consumer waits for all of it while less than a whole step of room is left.
  std::atomic<bool> got{false};
  // Closing wakes a ReadWait that is stuck, after about 20 seconds. In a passing run the close
  // follows got, so the ReadCommit below may run on a closed buffer and must still succeed.
  std::thread watchdog([&] {
    for (int k = 0; k < 2000 && !got.load(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    b->Close();  // ends a failing run
  });
  auto v = b->ReadWait(16384);
  got = true;
  ASSERT_TRUE(v.ok()) << v.ErrorText();
  EXPECT_EQ(std::vector<uint8_t>(v.value().begin(), v.value().end()), sent);
  ASSERT_TRUE(b->ReadCommit(16384).ok());
  producer.join();
  watchdog.join();
}

}  // namespace
}  // namespace vdr::broker::service
