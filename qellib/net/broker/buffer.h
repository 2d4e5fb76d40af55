// The connection ring buffer: a blocking byte ring for one producer and one consumer.
//
// The consumer looks at bytes in place before releasing them (ReadWait/ReadPeek, then
// ReadCommit) and the producer encodes straight into free room (WriteWait/WriteCommit), so
// a packet is copied only when it straddles the end of the ring. Socket reads go straight
// into storage, 8,192 bytes at most and never across the end; a read waits for 8,192 bytes
// of room, or for any room while the consumer waits for bytes not yet in, so a packet as
// large as the ring always comes in whole.
//
// A task on an event loop uses the Try forms instead: the same checks and errors, with "not
// yet" (nullopt) where the blocking form would wait, and the wakers it set are called when
// that may have changed. Storage is made at the first write, so a ring that never carries
// a byte costs no memory, and Shrink gives it back to the system once the ring is empty.
//
// Errors: "EOF" once closed (code closed); "bufio: buffer full" for a request larger than
// the ring; "bufio: negative count"; "service: buffer has insufficient data."; "service: no
// room in the buffer in time" when a bounded wait for room runs out (code timeout).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "qellib/common/result/result.h"

namespace vdr::broker::service {

constexpr int64_t kDefaultBufferSize = 262144;
constexpr int64_t kMinBufferSize = 16384;
constexpr int64_t kIoChunk = 8192;

extern const char* const kErrEOF;
extern const char* const kErrBufferFull;
extern const char* const kErrNegativeCount;
extern const char* const kErrInsufficientData;
extern const char* const kErrNoRoomInTime;

class Buffer {
 public:
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;
  // Reads up to n bytes into dst; 0 bytes with ok means nothing yet (not the end).
  using Reader = std::function<Result<size_t>(uint8_t* dst, size_t n)>;
  using Writer = std::function<Status(const uint8_t* src, size_t n)>;

  // size 0 means 262,144. "Size must be power of two. Try %d." / "Size must at least be %d. Try %d."
  static Result<std::unique_ptr<Buffer>> New(int64_t size);

  int64_t Size() const { return size_; }
  int64_t Len() const { return pseq_.cursor.load() - cseq_.cursor.load(); }

  // Producer side.
  Result<int64_t> ReadFrom(const Reader& r);
  // Room of n bytes at the producer position; `wraps` when it runs past the end of storage
  // (then the view ends there and the caller uses Write instead).
  struct Room {
    std::span<uint8_t> view;
    bool wraps = false;
  };
  Result<Room> WriteWait(int64_t n, Deadline deadline = std::nullopt);
  Status WriteCommit(int64_t n);
  Result<int64_t> Write(std::span<const uint8_t> src, Deadline deadline = std::nullopt);

  // Consumer side.
  Result<int64_t> WriteTo(const Writer& w);
  Result<std::span<uint8_t>> ReadWait(int64_t n);
  // Up to n bytes once at least one is there; `error` is the insufficient-data text when
  // fewer than n were available.
  struct Peek {
    std::span<uint8_t> view;
    std::optional<Error> error;
  };
  Result<Peek> ReadPeek(int64_t n);
  Status ReadCommit(int64_t n);

  void Close();
  bool Closed() const { return done_.load(); }

  // Whether the ring holds storage now.
  bool HasStorage() const { return has_storage_.load(); }
  // About what of the storage is resident: the pages bytes have reached since it was made
  // (all of it once the ring has come round). 0 without storage. From any thread.
  int64_t Resident() const;
  // Gives the storage back to the system when the ring is empty (it is made again at the
  // next write); whether it did. Only while neither side is in a step: the caller holds
  // off producer and consumer.
  bool Shrink();
  ~Buffer();

  // The event-loop forms. `data` is called when bytes came in or the ring closed, `room`
  // when bytes were released, the ring closed or the consumer now waits for more than fits
  // a full step. Set them before either side runs.
  void SetWakers(std::function<void()> data, std::function<void()> room);
  Result<std::optional<std::span<uint8_t>>> TryReadWait(int64_t n);
  Result<std::optional<Peek>> TryReadPeek(int64_t n);
  // Where a socket read may put bytes now (ReadFrom's step: at most 8,192 bytes, never
  // across the end), nullopt while there is too little room; CommitRead publishes them.
  Result<std::optional<std::span<uint8_t>>> TryReadRoom();
  Status CommitRead(int64_t n);

 private:
  explicit Buffer(int64_t size);
  Result<int64_t> WaitForRoom(int64_t n, Deadline deadline);
  // ReadFrom's wait: room for a full step, or any room while the consumer waits for more.
  Result<int64_t> WaitForReadRoom();
  void Commit(int64_t p, int64_t n);
  bool EnoughReadRoom() const;
  // The consumer waits for bytes up to `pos`: the producer may then fill any room.
  void Want(int64_t pos);
  void EnsureStorage();
  void WakeData() {
    if (on_data_) on_data_();
  }
  void WakeRoom() {
    if (on_room_) on_room_();
  }
  std::span<uint8_t> View(int64_t pos, int64_t n);

  struct alignas(64) Sequence {
    std::atomic<int64_t> cursor{0};
    int64_t gate = 0;
    int64_t pad[6] = {};
  };

  int64_t size_, mask_;
  uint8_t* buf_ = nullptr;  // pages of their own (platform::MapPages)
  std::atomic<bool> has_storage_{false};
  std::atomic<int64_t> base_{0};  // the producer position when the storage was made
  std::vector<uint8_t> tmp_;
  Sequence pseq_, cseq_;
  std::atomic<bool> done_{false};
  // The producer position a waiting ReadWait needs (its consumer position + n).
  std::atomic<int64_t> wanted_{0};
  std::mutex room_mu_, data_mu_;
  std::condition_variable room_cv_, data_cv_;
  std::function<void()> on_data_, on_room_;
};

}  // namespace vdr::broker::service
