/*
 * Turns a stream of eight-byte CAN frames into whole messages. Feed takes the header from an
 * address's first frame and opens a slot, later frames append to it, and the completing one
 * empties the slot and returns the data. Sweep and Drop discard what will not complete. pending_
 * must change with each slot filled or emptied.
 */
#include "vodaderav/can/frame.h"

#include "vodaderav/protocol/commands.h"

namespace vdr::can {

namespace cmd = protocol::cmd;

int DeclaredLength(const uint8_t (&d)[8]) { return d[0] <= cmd::kLongFormMax ? (d[1] << 8) | d[2] : d[1]; }

// Length 9 gives (9 + 7) / 8 = 2 frames.
int FrameCount(int length) { return length == 0 ? 1 : (length + 7) / 8; }

void Reassembler::Sweep(clock::TimePoint now) {
  // Spares the walk over all 256 slots when nothing is under way.
  if (pending_ == 0) return;
  for (auto& p : partials_) {
    if (p && now - p->LastReceiveTime > kPartialExpiry) {
      p.reset();
      --pending_;
    }
  }
}

ReceiveDataFrame Reassembler::Complete(uint8_t address, std::vector<uint8_t> data, int length, int frames) const {
  return ReceiveDataFrame{address, std::move(data), length, frames, devIndex_, canIndex_};
}

std::optional<ReceiveDataFrame> Reassembler::Feed(const vci::VCI_CAN_OBJ& f, clock::TimePoint now) {
  if (f.RemoteFlag != 0) return std::nullopt;
  auto& slot = partials_[f.ID];
  if (slot) {
    Partial& p = *slot;
    p.Data.insert(p.Data.end(), f.Data, f.Data + 8);
    if (++p.CurFrameCount == p.TotalFrameCount) {
      // The data is moved out before reset destroys the partial that p refers to.
      ReceiveDataFrame done = Complete(f.ID, std::move(p.Data), p.EffectiveCount, p.TotalFrameCount);
      slot.reset();
      --pending_;
      return done;
    }
    p.LastReceiveTime = now;
    return std::nullopt;
  }
  const int length = DeclaredLength(f.Data);
  const int frames = FrameCount(length);
  if (frames > kMaxMessageFrames) return std::nullopt;
  std::vector<uint8_t> data(f.Data, f.Data + 8);
  if (frames == 1) return Complete(f.ID, std::move(data), length, 1);
  data.reserve(static_cast<size_t>(frames) * 8);
  slot = Partial{std::move(data), frames, 1, length, now};
  ++pending_;
  return std::nullopt;
}

void Reassembler::Drop(uint8_t address) {
  if (!partials_[address]) return;
  partials_[address].reset();
  --pending_;
}

int Reassembler::Pending() const { return pending_; }

}  // namespace vdr::can
