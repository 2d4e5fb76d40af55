/*
 * Plays a CAN gateway towards the service: messages are cut into 8-byte frames, wrapped in 13-byte
 * records and written to one of two TCP connections. A reader thread for each connected channel
 * collects the incoming records by address until a message is complete, stores it for the waiting
 * and query methods, and may answer it itself. Two kinds of lock divide the work: mu_ guards
 * everything received and the scripted answers, while each channel's write_mu keeps the records of
 * one write together. Neither is held while the other is taken, so a slow write does not stop the
 * readers from storing messages.
 */
#include "tools/gatewaysim/gatewaysim.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "pkg/ltcp/socket.h"

namespace vdr::gatewaysim {

// Once the readers run, closed, records, partial and expected are used under the gateway's mu_;
// write_mu covers writes to the socket only.
struct Gateway::Channel {
  std::shared_ptr<ltcp::Socket> socket;
  std::thread reader;
  std::mutex write_mu;
  bool closed = false;
  std::vector<Record> records;
  // Messages under way, per address.
  std::map<uint8_t, Received> partial;
  // Set from a message's first frame. The entry outlives the message and is overwritten when the
  // next one from that address begins.
  std::map<uint8_t, size_t> expected;  // frames
};

Record MakeRecord(uint8_t address, const uint8_t (&data)[8], bool extended) {
  Record r{};
  // The low bits carry the data length 8 and the top bit marks an extended frame, giving 0x08 or
  // 0x88. Bytes 1-3 stay 0.
  r[0] = static_cast<uint8_t>((extended ? 0x80 : 0) | 8);
  r[4] = address;
  std::memcpy(r.data() + 5, data, 8);
  return r;
}

std::vector<std::array<uint8_t, 8>> SplitFrames(const Bytes& m) {
  // Rounds up, so 9 bytes take two frames. An empty message still yields one frame of zeros.
  std::vector<std::array<uint8_t, 8>> out((m.size() + 7) / 8 == 0 ? 1 : (m.size() + 7) / 8);
  for (auto& f : out) f.fill(0);
  for (size_t i = 0; i < m.size(); ++i) out[i / 8][i % 8] = m[i];
  return out;
}

Bytes CardMessage(const std::string& hex) {
  Bytes m{0x43, 0x07};
  // Two digits make one byte. Reading stops after five bytes, a single leftover digit is dropped
  // and a short card is filled with zeros. The text must be hexadecimal, since std::stoul throws
  // on a pair it cannot parse.
  for (size_t i = 0; i + 1 < hex.size() && m.size() < 7; i += 2)
    m.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  while (m.size() < 7) m.push_back(0);
  return m;
}

Bytes KeyMessage(uint8_t key) { return {0x42, 0x03, key}; }
Bytes ScreenCodeMessage(uint8_t code) { return {0x44, 0x03, code}; }

Bytes CommandMessage(uint8_t command, const Bytes& payload) {
  Bytes m{command};
  if (command <= 0x20) {
    // The length covers the command, its own two bytes and the payload: command 0x10 with five
    // payload bytes starts 10 00 08.
    const size_t n = 3 + payload.size();
    m.push_back(static_cast<uint8_t>(n >> 8));
    m.push_back(static_cast<uint8_t>(n));
  } else {
    // One byte holds the total, so the payload may have at most 253 bytes.
    m.push_back(static_cast<uint8_t>(2 + payload.size()));
  }
  m.insert(m.end(), payload.begin(), payload.end());
  return m;
}
Bytes PowerOnMessage() { return {0x53, 0x02}; }
Bytes PresenceMessage() { return {0x4F, 0x02}; }

Bytes SerialNumberMessage(const Bytes& serial) {
  // The serial's length decides the frame count: 14 bytes give a total of 16, which fills two
  // frames.
  Bytes m(2 + serial.size());
  m[0] = 0x4B;
  m[1] = static_cast<uint8_t>(m.size());
  std::copy(serial.begin(), serial.end(), m.begin() + 2);
  return m;
}

Bytes VersionMessage(const std::string& version) {
  Bytes m{0x4C, 0x08};
  for (size_t i = 0; i < 6; ++i) m.push_back(i < version.size() ? static_cast<uint8_t>(version[i]) : 0);
  return m;
}

Bytes TemperatureMessage(uint16_t tenths) {
  return {0x4D, 0x04, static_cast<uint8_t>(tenths >> 8), static_cast<uint8_t>(tenths)};
}

Bytes ConfigAppliedMessage() { return {0x90, 0x02}; }

Bytes DataRequestMessage(uint8_t kind) { return {0x97, 0x04, 0x00, kind}; }

Bytes DoorCardMessage(const std::string& card) {
  Bytes m{0x94, 0x0C};
  // The characters themselves are sent, not packed digit pairs as in CardMessage. Ten of them and
  // the header make the 12 in byte 1.
  for (size_t i = 0; i < 10; ++i) m.push_back(i < card.size() ? static_cast<uint8_t>(card[i]) : 0);
  return m;
}

Bytes ConfigReportMessage(bool second, const std::vector<std::pair<size_t, uint8_t>>& bytes) {
  Bytes m(136, 0);
  m[0] = 0x93;
  m[1] = second ? 131 : 130;
  m[2] = second ? 1 : 0;
  // Positions below 3 are skipped to protect the header, and those past the end are ignored. If a
  // position occurs twice, the later value stays.
  for (const auto& [i, v] : bytes)
    if (i >= 3 && i < m.size()) m[i] = v;
  return m;
}

std::string Hex(const Bytes& b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i) s += ' ';
    s += d[b[i] >> 4];
    s += d[b[i] & 0xF];
  }
  return s;
}

// Both channels exist even if one is never connected, so the query methods can dereference either
// without a null check.
Gateway::Gateway() {
  ch_[0] = std::make_unique<Channel>();
  ch_[1] = std::make_unique<Channel>();
}

Gateway::~Gateway() { Disconnect(); }

Result<std::unique_ptr<Gateway>> Gateway::Connect(const std::string& host, int port1, int port2) {
  std::unique_ptr<Gateway> g(new Gateway());
  const int ports[2] = {port1, port2};
  for (int c = 0; c < 2; ++c) {
    if (ports[c] == 0) {
      // An unconnected channel counts as closed, so WaitClosed returns at once for it.
      g->ch_[c]->closed = true;
      continue;
    }
    auto s = ltcp::Dial(host + ":" + std::to_string(ports[c]));
    if (!s.ok()) return s.error();
    g->ch_[c]->socket = s.value();
  }
  // The readers start only after both dials have succeeded. They keep a raw pointer to the
  // gateway, which stays valid when the unique_ptr is handed to the caller because the object
  // itself does not move.
  for (int c = 0; c < 2; ++c)
    if (g->ch_[c]->socket) g->ch_[c]->reader = std::thread([gw = g.get(), c] { gw->ReadLoop(c); });
  return g;
}

Status Gateway::SendRecords(int channel, const std::vector<Record>& records) {
  if (channel < 0 || channel > 1 || !ch_[channel]->socket) return Error("channel not connected");
  // Held for the whole list, so frames sent by another thread cannot land in the middle of a
  // message. On a failed write the records before it may already be out.
  std::lock_guard lk(ch_[channel]->write_mu);
  for (const auto& r : records)
    if (Status st = ch_[channel]->socket->WriteAll(r.data(), r.size()); !st.ok()) return st;
  return {};
}

Status Gateway::SendBytes(int channel, const Bytes& bytes) {
  if (channel < 0 || channel > 1 || !ch_[channel]->socket) return Error("channel not connected");
  std::lock_guard lk(ch_[channel]->write_mu);
  // Nothing is aligned to records here: unless the size is a multiple of 13, whatever is sent next
  // starts off the record boundary.
  return ch_[channel]->socket->WriteAll(bytes.data(), bytes.size());
}

Status Gateway::Send(int channel, uint8_t address, const Bytes& message) {
  std::vector<Record> recs;
  for (const auto& f : SplitFrames(message)) {
    uint8_t raw[8];
    std::memcpy(raw, f.data(), 8);
    recs.push_back(MakeRecord(address, raw));
  }
  return SendRecords(channel, recs);
}

void Gateway::ReadLoop(int channel) {
  auto& ch = *ch_[channel];
  Record rec;
  // Absorb has released mu_ by the time Answer runs, which matters because Answer takes it again
  // and may write and sleep. A record cut off by the end of the connection is not stored.
  while (ch.socket->ReadFull(rec.data(), rec.size()).ok())
    if (auto m = Absorb(channel, rec)) Answer(*m);
  std::lock_guard lk(mu_);
  ch.closed = true;
  cv_.notify_all();
}

namespace {
// Frames an outbound message spans, from its first frame.
size_t OutboundFrames(const uint8_t* d) {
  // 0x20, the presence probe, is one frame; its bytes 1-2 (04 00 for rooms 0-8) would read
  // as a long length.
  if (d[0] < 0x20) {
    // A length of 20 in bytes 1-2 gives 3 frames. Lengths that fit one frame, or need more than
    // 129, fall through to the rule on byte 1.
    const size_t longLen = (size_t{d[1]} << 8) | d[2];
    const size_t frames = (longLen + 7) / 8;
    if (frames >= 2 && frames <= 129) return frames;
  }
  // Byte 1 counts the whole message, so 8 means one frame and 9 means two.
  return d[1] <= 8 ? 1 : (size_t{d[1]} + 7) / 8;
}
}  // namespace

void Gateway::AnswerAs(uint8_t address, const TerminalConfig& config, const ModuleStates& states) {
  std::lock_guard lk(mu_);
  answers_[address] = Answers{config, states};
}

// Runs on the channel's reader thread, so further records of that channel wait until it returns.
void Gateway::Answer(const Received& m) {
  if (answer_presence_ && m.address != 0 && m.data.size() >= 2 && m.data[0] == 0x20 && m.data[1] == 0x04) {
    (void)Send(m.channel, m.address, PresenceMessage());
    return;
  }
  std::optional<Answers> a;
  {
    std::lock_guard lk(mu_);
    // Copied so that the lock is free during the sends and the pause below, and so that a later
    // AnswerAs cannot change a reply half way.
    if (auto it = answers_.find(m.address); it != answers_.end()) a = it->second;
  }
  if (!a || m.data.size() < 4) return;
  const auto& d = m.data;
  if (d[0] == 0x93 && d[1] == 0x04 && d[2] == 0xAA && d[3] == 0x55) {
    // On the bus each 17-frame message takes a while; the service handles the two in tasks
    // of their own, so sending them back to back would let the second overtake the first.
    (void)Send(m.channel, m.address, FirstConfigMessage(a->config));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (void)Send(m.channel, m.address, SecondConfigMessage(a->config));
  } else if (d[0] == 0x9D && d[1] == 0x03 && d[2] == 0xFE) {
    (void)Send(m.channel, m.address, ModuleStateMessage(a->states));
  }
}

std::optional<Received> Gateway::Absorb(int channel, const Record& rec) {
  std::lock_guard lk(mu_);
  auto& ch = *ch_[channel];
  // The raw record is kept before any reassembly, so Records also shows the frames of messages
  // that never complete.
  ch.records.push_back(rec);
  const uint8_t address = rec[4];
  const uint8_t* data = rec.data() + 5;
  auto it = ch.partial.find(address);
  // With nothing under way for this address, the record is a first frame and alone fixes the
  // length. Different addresses may interleave freely, but the frames of one message must arrive
  // in order.
  if (it == ch.partial.end()) {
    it = ch.partial.emplace(address, Received{channel, address, {}, {}, {}}).first;
    ch.expected[address] = OutboundFrames(data);
  }
  Received& r = it->second;
  // The zero fill is kept too, so data is always a multiple of 8 bytes long.
  r.data.insert(r.data.end(), data, data + 8);
  r.records.push_back(rec);
  r.arrivals.push_back(std::chrono::steady_clock::now());
  if (r.records.size() >= ch.expected[address]) {
    // r refers into partial, so it has to be moved out before the entry is erased. The caller gets
    // a copy, made while the lock is still held.
    done_.push_back(std::move(r));
    ch.partial.erase(it);
    cv_.notify_all();
    return done_.back();
  }
  return std::nullopt;
}

std::vector<Received> Gateway::Messages() const {
  std::lock_guard lk(mu_);
  return done_;
}

std::vector<Record> Gateway::Records(int channel) const {
  std::lock_guard lk(mu_);
  return ch_[channel]->records;
}

bool Gateway::WaitMessages(size_t count, int address, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(mu_);
  // Counts everything since the connection was made, not just new arrivals: to wait for one more
  // message, pass the number already seen plus one.
  return cv_.wait_for(lk, timeout, [&] {
    size_t n = 0;
    for (const auto& m : done_)
      if (address < 0 || m.address == address) ++n;
    return n >= count;
  });
}

bool Gateway::WaitClosed(int channel, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return ch_[channel]->closed; });
}

Result<Gateway::StreamResult> Gateway::Stream(int channel, int framesPerSecond, std::chrono::milliseconds duration) {
  if (channel < 0 || channel > 1 || !ch_[channel]->socket) return Error("channel not connected");
  // The mix, one terminal after the other: 1, 2 and 1 frames.
  auto message = [](int64_t n) {
    // The address runs through 1 to 60 before the kind changes, so a full round is 180 messages
    // and 240 frames.
    const uint8_t a = static_cast<uint8_t>(1 + n % 60);
    switch (n / 60 % 3) {
      case 0: return std::make_pair(a, Bytes{0x43, 0x07, 0x00, 0x12, 0x34, 0xAB, a});
      case 1: {
        Bytes m{0x4B, 16};
        for (uint8_t i = 0; i < 14; ++i) m.push_back(static_cast<uint8_t>('0' + (a + i) % 10));
        return std::make_pair(a, m);
      }
      default: return std::make_pair(a, PresenceMessage());
    }
  };
  using clk = std::chrono::steady_clock;
  StreamResult r;
  const auto start = clk::now();
  std::vector<uint8_t> batch;
  for (auto tick = start; tick - start < duration;) {
    // Ticks advance from the schedule rather than from the wake-up time, so a late wake-up does
    // not slow the stream.
    tick += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(tick);
    // The target is the total since the start, which carries fractions over: at 250 frames a
    // second the first tick is due 2 frames and the second 5.
    const auto due = static_cast<int64_t>(framesPerSecond * std::chrono::duration<double>(tick - start).count());
    batch.clear();
    // A two-frame message may overshoot the target by one frame. The next tick makes up for it, as
    // it compares totals.
    while (r.frames < due) {
      auto [address, m] = message(r.messages);
      for (const auto& f : SplitFrames(m)) {
        uint8_t raw[8];
        std::memcpy(raw, f.data(), 8);
        const Record rec = MakeRecord(address, raw);
        batch.insert(batch.end(), rec.begin(), rec.end());
        ++r.frames;
      }
      ++r.messages;
    }
    // Taken per batch, so other senders can get in between ticks but not inside a message.
    std::lock_guard lk(ch_[channel]->write_mu);
    if (Status st = ch_[channel]->socket->WriteAll(batch.data(), batch.size()); !st.ok()) return st.error();
  }
  return r;
}

Result<std::vector<std::chrono::nanoseconds>> Gateway::ProbeBaudrate(int channel, uint8_t address, int count,
                                                                      std::chrono::milliseconds timeout) {
  static const Bytes kAnswer{0xAB, 0x08, 0xAA, 0xBB, 0xFF, 0xFF, 0xFF, 0xFF};
  // The service answers on the channel where it knows the terminal, which need not be the
  // one the probe came in on: answers on either channel count.
  auto answered = [&] {  // answers so far to this address
    size_t n = 0;
    for (const auto& m : done_)
      if (m.address == address && m.data == kAnswer) ++n;
    return n;
  };
  std::vector<std::chrono::nanoseconds> trips;
  for (int i = 0; i < count; ++i) {
    size_t before;
    {
      // The count is taken before the probe goes out, so an answer arriving right after the send
      // is still seen as new. The lock ends with this block because the reader needs it to store
      // that answer.
      std::lock_guard lk(mu_);
      before = answered();
    }
    const auto sent = std::chrono::steady_clock::now();
    if (Status st = Send(channel, address, {0xAB, 0x02}); !st.ok()) return st.error();
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, timeout, [&] { return answered() > before; })) continue;
    // Searching from the newest end finds the latest answer rather than one from an earlier probe.
    // Its time was taken by the reader on arrival, so this thread's own wake-up delay is not part
    // of the trip.
    for (auto it = done_.rbegin(); it != done_.rend(); ++it)
      if (it->address == address && it->data == kAnswer) {
        trips.push_back(it->arrivals.back() - sent);
        break;
      }
  }
  return trips;
}

void Gateway::Disconnect() {
  for (auto& c : ch_) {
    // Closing comes before joining: a reader leaves its loop only when a read fails, so joining
    // first would wait for as long as the connection stays up. The joinable test lets the
    // destructor run this again after an explicit call.
    if (c->socket) c->socket->Close();
    if (c->reader.joinable()) c->reader.join();
  }
}

}  // namespace vdr::gatewaysim
