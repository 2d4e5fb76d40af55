/*
 * Moves bytes from one producer to one consumer through a ring addressed by two ever-growing
 * 64-bit positions. The producer waits for room, fills it and advances its position in Commit; the
 * consumer looks at the bytes between the two positions and releases them in ReadCommit. A
 * position masked with the size minus one gives the storage index, which is why the size must be a
 * power of two. Each side waits on the condition variable the other notifies, and closing the ring
 * wakes both sides.
 */
#include "qellib/net/broker/buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/platform/process.h"

namespace vdr::broker::service {

const char* const kErrEOF = "EOF";
const char* const kErrBufferFull = "bufio: buffer full";
const char* const kErrNegativeCount = "bufio: negative count";
const char* const kErrInsufficientData = "service: buffer has insufficient data.";
const char* const kErrNoRoomInTime = "service: no room in the buffer in time";

namespace {
bool PowerOfTwo(int64_t n) { return n > 0 && (n & (n - 1)) == 0; }
// Smallest power of two not below n, used for the hint in New's error: 20000 gives 32768.
int64_t NextPowerOfTwo(int64_t n) {
  int64_t p = 1;
  while (p < n) p <<= 1;
  return p;
}
}  // namespace

Result<std::unique_ptr<Buffer>> Buffer::New(int64_t size) {
  if (size < 0) return Error(kErrNegativeCount);
  if (size == 0) size = kDefaultBufferSize;
  // Checked before the minimum, so the suggested size can itself be too small: 1000 is told to try
  // 1024, and 1024 is then told to try 16384.
  if (!PowerOfTwo(size)) return Error(gofmt::Sprintf("Size must be power of two. Try %d.", NextPowerOfTwo(size)));
  if (size < kMinBufferSize) return Error(gofmt::Sprintf("Size must at least be %d. Try %d.", kMinBufferSize, kMinBufferSize));
  return std::unique_ptr<Buffer>(new Buffer(size));
}

Buffer::Buffer(int64_t size) : size_(size), mask_(size - 1) {}

Buffer::~Buffer() { platform::UnmapPages(buf_, static_cast<size_t>(size_)); }

// Made by the producer before its first commit, which publishes it to the consumer; pages
// of their own, so a page is resident only once bytes reach it and is handed back to the
// system with the storage.
void Buffer::EnsureStorage() {
  if (buf_) return;
  buf_ = static_cast<uint8_t*>(platform::MapPages(static_cast<size_t>(size_)));
  if (!buf_) throw std::bad_alloc();
  // Positions keep counting across Shrink, so new storage may start at a nonzero position. The
  // base is stored before the flag because Resident, on another thread, reads the flag first and
  // then relies on the base.
  base_.store(pseq_.cursor.load());
  has_storage_.store(true);
}

int64_t Buffer::Resident() const {
  if (!has_storage_.load()) return 0;
  constexpr int64_t kPage = 4096;
  const int64_t base = base_.load();
  // From the page where the first byte went to the page of the producer position.
  const int64_t reached = pseq_.cursor.load() - base + (base & (kPage - 1));
  // With base 5000 and the producer at 13000, reached is 8000 + 904 = 8904, so 2 + 1 pages, 12288
  // bytes: the pages at 4096, 8192 and 12288. The cap holds once the producer has gone round.
  return std::min(size_, (reached / kPage + 1) * kPage);
}

bool Buffer::Shrink() {
  // Unread bytes would be lost with the pages, so only an empty ring gives them up. Spans handed
  // out earlier no longer point at memory after this.
  if (!buf_ || Len() != 0) return false;
  platform::UnmapPages(buf_, static_cast<size_t>(size_));
  buf_ = nullptr;
  has_storage_.store(false);
  // Swapping with an empty vector frees the capacity, which clear() would keep.
  std::vector<uint8_t>().swap(tmp_);
  return true;
}

void Buffer::SetWakers(std::function<void()> data, std::function<void()> room) {
  on_data_ = std::move(data);
  on_room_ = std::move(room);
}

void Buffer::Close() {
  // Set before the mutexes are taken: a waiter that tested the flag too early is asleep by the
  // time the lock is had, so the notification reaches it. Closing twice merely notifies again.
  done_.store(true);
  { std::lock_guard lk(room_mu_); room_cv_.notify_all(); }
  { std::lock_guard lk(data_mu_); data_cv_.notify_all(); }
  WakeData();
  WakeRoom();
}

Result<int64_t> Buffer::WaitForRoom(int64_t n, Deadline deadline) {
  if (done_.load()) return Error(kErrEOF, ErrorCode::kClosed);
  int64_t p = pseq_.cursor.load();
  // The position the consumer must have reached for n bytes to fit. With size 16384, p = 20000 and
  // n = 1000 it is 4616; early in the ring's life it is negative and needs no wait.
  int64_t w = p + n - size_;
  // The gate is the consumer position last seen here. The consumer only moves forward, so an old
  // value can understate the room but not overstate it, and most calls need no lock. Only the
  // producer touches it.
  if (w > pseq_.gate || pseq_.gate > p) {
    std::unique_lock lk(room_mu_);
    int64_t c = cseq_.cursor.load();
    while (w > c) {
      if (done_.load()) return Error(kErrEOF, ErrorCode::kClosed);
      if (deadline) {
        // The position is read again after a timeout, so room released at the last moment still
        // counts. A deadline already past makes this a plain test for room.
        if (room_cv_.wait_until(lk, *deadline) == std::cv_status::timeout && w > cseq_.cursor.load())
          return Error(kErrNoRoomInTime, ErrorCode::kTimeout);
      } else {
        room_cv_.wait(lk);
      }
      c = cseq_.cursor.load();
    }
    pseq_.gate = c;
  }
  if (done_.load()) return Error(kErrEOF, ErrorCode::kClosed);
  EnsureStorage();
  return p;
}

void Buffer::Commit(int64_t p, int64_t n) {
  // Publishes the bytes, so they must all be in storage by now. Storing before taking the lock
  // keeps a reader from testing the old position and then missing the notification.
  pseq_.cursor.store(p + n);
  {
    std::lock_guard lk(data_mu_);
    data_cv_.notify_all();
  }
  // Called with no ring mutex held, on the thread that committed.
  WakeData();
}

std::span<uint8_t> Buffer::View(int64_t pos, int64_t n) {
  // An empty request is answered before buf_ is used, as there may be no storage yet.
  if (n == 0) return {};
  int64_t idx = pos & mask_;
  if (idx + n <= size_) return {buf_ + idx, static_cast<size_t>(n)};
  // The range straddles the end, so both pieces are joined in tmp_. With size 16384, pos 16380 and
  // n = 10, 4 bytes come from the end and 6 from the start. The next straddling view overwrites
  // this one.
  int64_t first = size_ - idx;
  tmp_.resize(static_cast<size_t>(n));
  std::memcpy(tmp_.data(), buf_ + idx, static_cast<size_t>(first));
  std::memcpy(tmp_.data() + first, buf_, static_cast<size_t>(n - first));
  return {tmp_.data(), static_cast<size_t>(n)};
}

// Enough room: a full step, or any room at all while the consumer waits for bytes that
// are not in yet (a packet larger than the ring less one step must still come in).
bool Buffer::EnoughReadRoom() const {
  int64_t p = pseq_.cursor.load();
  int64_t room = size_ - (p - cseq_.cursor.load());
  // With size 16384, 9000 bytes unread and a 12000-byte packet awaited, room is 7384: less than a
  // step, yet the read goes ahead. wanted_ is an absolute position, so it lapses by itself once
  // the producer reaches it.
  return room >= kIoChunk || (room > 0 && wanted_.load() > p);
}

Result<int64_t> Buffer::WaitForReadRoom() {
  if (!EnoughReadRoom()) {
    std::unique_lock lk(room_mu_);
    // Woken by ReadCommit, by Want and by Close, the three events that can change this condition.
    room_cv_.wait(lk, [&] { return done_.load() || EnoughReadRoom(); });
  }
  if (done_.load()) return Error(kErrEOF, ErrorCode::kClosed);
  EnsureStorage();
  return pseq_.cursor.load();
}

Result<std::optional<std::span<uint8_t>>> Buffer::TryReadRoom() {
  if (done_.load()) return Error(kErrEOF, ErrorCode::kClosed);
  if (!EnoughReadRoom()) return std::optional<std::span<uint8_t>>();
  EnsureStorage();
  int64_t p = pseq_.cursor.load();
  int64_t idx = p & mask_;
  // Read again after the test above; the consumer can only have added room since, so n is at least
  // 1.
  int64_t room = size_ - (p - cseq_.cursor.load());
  int64_t n = std::min({kIoChunk, room, size_ - idx});
  return std::optional<std::span<uint8_t>>(std::span<uint8_t>(buf_ + idx, static_cast<size_t>(n)));
}

Status Buffer::CommitRead(int64_t n) {
  if (n < 0) return Error(kErrNegativeCount);
  if (done_.load()) return Error(kErrEOF, ErrorCode::kClosed);
  // Zero bytes publish nothing and wake nobody. A positive n must lie within the span TryReadRoom
  // gave, as it is not checked against it here.
  if (n > 0) Commit(pseq_.cursor.load(), n);
  return Status::Ok();
}

Result<int64_t> Buffer::ReadFrom(const Reader& r) {
  int64_t total = 0;
  for (;;) {
    if (done_.load()) {
      // Each way out of this loop closes the ring, so a consumer waiting for data is woken as
      // well.
      Close();
      return Error(kErrEOF, ErrorCode::kClosed);
    }
    auto p = WaitForReadRoom();
    if (!p.ok()) {
      Close();
      return p.error();
    }
    int64_t idx = p.value() & mask_;
    int64_t room = size_ - (p.value() - cseq_.cursor.load());
    int64_t n = std::min({kIoChunk, room, size_ - idx});  // a socket read never wraps
    auto got = r(buf_ + idx, static_cast<size_t>(n));
    if (!got.ok()) {
      Close();
      return got.error();
    }
    if (got.value() > 0) {
      Commit(p.value(), static_cast<int64_t>(got.value()));
      total += static_cast<int64_t>(got.value());
    }
  }
}

Result<Buffer::Room> Buffer::WriteWait(int64_t n, Deadline deadline) {
  if (n < 0) return Error(kErrNegativeCount);
  // Refused up front, since more than the whole ring could never fit and the wait would not end.
  if (n > size_) return Error(kErrBufferFull);
  auto p = WaitForRoom(n, deadline);
  if (!p.ok()) return p.error();
  int64_t idx = p.value() & mask_;
  Room room;
  if (idx + n <= size_) {
    room.view = {buf_ + idx, static_cast<size_t>(n)};
  } else {
    room.view = {buf_ + idx, static_cast<size_t>(size_ - idx)};
    room.wraps = true;
  }
  return room;
}

Status Buffer::WriteCommit(int64_t n) {
  if (n < 0) return Error(kErrNegativeCount);
  if (n > size_) return Error(kErrBufferFull);
  // Holds while n is no larger than what WriteWait was asked for: room only grows until this
  // producer commits.
  auto p = WaitForRoom(n, std::nullopt);  // the room was waited for already: no wait here
  if (!p.ok()) return p.error();
  Commit(p.value(), n);
  return Status::Ok();
}

Result<int64_t> Buffer::Write(std::span<const uint8_t> src, Deadline deadline) {
  auto n = static_cast<int64_t>(src.size());
  if (n > size_) return Error(kErrBufferFull);
  auto p = WaitForRoom(n, deadline);
  if (!p.ok()) return p.error();
  int64_t idx = p.value() & mask_;
  // The part that fits before the end; the rest goes to the start of storage. Both are copied
  // before Commit, so the consumer sees all of src or none of it.
  int64_t first = std::min(n, size_ - idx);
  std::memcpy(buf_ + idx, src.data(), static_cast<size_t>(first));
  if (first < n) std::memcpy(buf_, src.data() + first, static_cast<size_t>(n - first));
  Commit(p.value(), n);
  return n;
}

// The blocking forms are the Try forms and a wait on "data" until they can answer.
Result<std::span<uint8_t>> Buffer::ReadWait(int64_t n) {
  for (;;) {
    auto v = TryReadWait(n);  // also lets the producer in with whatever room there is
    if (!v.ok()) return v.error();
    if (v.value()) return *v.value();
    std::unique_lock lk(data_mu_);
    // The length is tested under data_mu_, which Commit takes before notifying, so bytes arriving
    // since the Try form are noticed.
    data_cv_.wait(lk, [&] { return done_.load() || Len() >= n; });
  }
}

void Buffer::Want(int64_t pos) {
  // A repeated request for the same position does not wake the producer again.
  if (wanted_.load() == pos) return;
  wanted_.store(pos);
  {
    std::lock_guard lk(room_mu_);
    room_cv_.notify_all();
  }
  WakeRoom();
}

Result<std::optional<std::span<uint8_t>>> Buffer::TryReadWait(int64_t n) {
  using Found = std::optional<std::span<uint8_t>>;
  if (n < 0) return Error(kErrNegativeCount);
  if (n > size_) return Error(kErrBufferFull);
  int64_t c = cseq_.cursor.load();
  // Tested before done_, so bytes that came in before the close can still be read.
  if (pseq_.cursor.load() - c >= n) return Found(View(c, n));
  if (done_.load()) return Error(kErrEOF, ErrorCode::kClosed);
  Want(c + n);
  return Found();
}

Result<std::optional<Buffer::Peek>> Buffer::TryReadPeek(int64_t n) {
  if (n < 0) return Error(kErrNegativeCount);
  if (n > size_) return Error(kErrBufferFull);
  int64_t c = cseq_.cursor.load();
  int64_t avail = pseq_.cursor.load() - c;
  if (avail > 0) {
    Peek pk;
    int64_t m = std::min(avail, n);
    pk.view = View(c, m);
    // A short view is still a success; the error travels beside it. Want is not needed here: any
    // byte will do, and an empty ring has room for a full read step.
    if (m < n) pk.error = Error(kErrInsufficientData);
    return std::optional<Peek>(std::move(pk));
  }
  if (done_.load()) return Error(kErrEOF, ErrorCode::kClosed);
  return std::optional<Peek>();
}

Result<Buffer::Peek> Buffer::ReadPeek(int64_t n) {
  for (;;) {
    auto pk = TryReadPeek(n);
    if (!pk.ok()) return pk.error();
    if (pk.value()) return std::move(*pk.value());
    std::unique_lock lk(data_mu_);
    data_cv_.wait(lk, [&] { return done_.load() || Len() > 0; });
  }
}

Status Buffer::ReadCommit(int64_t n) {
  if (n < 0) return Error(kErrNegativeCount);
  if (n > size_) return Error(kErrBufferFull);
  int64_t c = cseq_.cursor.load();
  if (pseq_.cursor.load() - c < n) return Error(kErrInsufficientData);
  // From here the producer may overwrite the released bytes, so the caller must be done with views
  // of them. A request beyond the unread bytes was refused above and moved nothing.
  cseq_.cursor.store(c + n);
  {
    std::lock_guard lk(room_mu_);
    room_cv_.notify_all();
  }
  WakeRoom();
  return Status::Ok();
}

Result<int64_t> Buffer::WriteTo(const Writer& w) {
  int64_t total = 0;
  for (;;) {
    if (done_.load()) {
      Close();
      return Error(kErrEOF, ErrorCode::kClosed);
    }
    auto pk = ReadPeek(kIoChunk);
    if (!pk.ok()) {
      Close();
      return pk.error();
    }
    auto view = pk.value().view;
    if (!view.empty()) {
      // Bytes are released only after the writer succeeds, and then the whole view is, so a writer
      // must take everything it is given or fail.
      if (auto st = w(view.data(), view.size()); !st.ok()) {
        Close();
        return st.error();
      }
      total += static_cast<int64_t>(view.size());
      (void)ReadCommit(static_cast<int64_t>(view.size()));
    }
  }
}

}  // namespace vdr::broker::service
