// gatewaysim: a network CAN gateway with simulated terminals behind it.
//
// A Gateway dials the service's two gateway ports (one TCP connection per CAN channel, as
// a CANET-II gateway does) and then speaks the 13-byte record format: terminal messages
// are cut into 8-byte frames (the last one zero-filled) and sent as standard-frame records
// with the terminal address in the last identifier byte. Every record the service writes
// is kept, and the frames are reassembled per address into whole messages.
//
// Outbound reassembly reads the message header the way the terminals do: a command below
// 0x20 whose bytes 1-2 give a 16-bit length spanning 2 to 129 frames is a long message,
// anything else (the presence probe 0x20 included) carries its length in byte 1 (a single
// frame when that is 8 or less).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qellib/common/result/result.h"
#include "tools/gatewaysim/config_report.h"

namespace vdr::gatewaysim {

using Record = std::array<uint8_t, 13>;
using Bytes = std::vector<uint8_t>;

// One 13-byte record for a frame: standard data frame, length code 8, identifier 00 00 00 address.
Record MakeRecord(uint8_t address, const uint8_t (&data)[8], bool extended = false);
// A message cut into frames, 8 bytes each, the last zero-filled.
std::vector<std::array<uint8_t, 8>> SplitFrames(const Bytes& message);

// Terminal messages.
Bytes CardMessage(const std::string& card10hex);   // 43 07 + five card bytes
Bytes KeyMessage(uint8_t key);                     // 42 03 key
Bytes ScreenCodeMessage(uint8_t code);             // 44 03 code (the screen the terminal shows)
// A business command from a terminal with its payload: from 0x21 up the length in byte 1
// (cmd, 2 + n, payload), below that big-endian in bytes 1-2 (cmd, hi, lo, payload).
Bytes CommandMessage(uint8_t command, const Bytes& payload);
Bytes PowerOnMessage();                            // 53 02
Bytes PresenceMessage();                           // 4F 02
Bytes SerialNumberMessage(const Bytes& serial);     // 4B, total length, the serial bytes
Bytes VersionMessage(const std::string& version);  // 4C 08 + six characters ("V2.051"), 0-padded
Bytes TemperatureMessage(uint16_t tenths);         // 4D 04, tenths of a degree big-endian
Bytes ConfigAppliedMessage();                      // 90 02
Bytes DataRequestMessage(uint8_t kind);            // 97 04 00 kind (1 all, 2 base, 3 external, 4 current)
Bytes DoorCardMessage(const std::string& card);    // 94 0C + the card's ten characters (door reader)
// A configuration report: 0x93, 17 frames; `second` selects the second report (byte 2 = 1).
// `fill(i)` gives byte i (3..) of the report.
Bytes ConfigReportMessage(bool second, const std::vector<std::pair<size_t, uint8_t>>& bytes = {});

// One message the service sent, as the simulator reassembled it.
struct Received {
  int channel = 0;
  uint8_t address = 0;
  Bytes data;  // 8 bytes per frame
  std::vector<Record> records;
  std::vector<std::chrono::steady_clock::time_point> arrivals;  // one per record
};

class Gateway {
 public:
  // Dials host:port1 (channel 0) and host:port2 (channel 1); a port of 0 leaves that
  // channel unconnected.
  static Result<std::unique_ptr<Gateway>> Connect(const std::string& host, int port1, int port2);
  ~Gateway();

  // Sends a message from the terminal at `address` on a channel.
  Status Send(int channel, uint8_t address, const Bytes& message);
  // Sends records as they are.
  Status SendRecords(int channel, const std::vector<Record>& records);
  // Sends bytes as they are (a stray byte on the line, a cut record).
  Status SendBytes(int channel, const Bytes& bytes);
  Status SendCard(int channel, uint8_t address, const std::string& card10hex) {
    return Send(channel, address, CardMessage(card10hex));
  }
  Status SendKey(int channel, uint8_t address, uint8_t key) { return Send(channel, address, KeyMessage(key)); }
  Status SendScreenCode(int channel, uint8_t address, uint8_t code) {
    return Send(channel, address, ScreenCodeMessage(code));
  }
  Status SendCommand(int channel, uint8_t address, uint8_t command, const Bytes& payload) {
    return Send(channel, address, CommandMessage(command, payload));
  }
  Status SendPowerOn(int channel, uint8_t address) { return Send(channel, address, PowerOnMessage()); }

  // The terminal at `address` answers the configuration request (93 04 AA 55) with both
  // report messages and the module-state request (9D 03 FE) with `states`, on the channel
  // the request came in on, 100 ms apart as on a bus. A later call replaces the answers.
  void AnswerAs(uint8_t address, const TerminalConfig& config, const ModuleStates& states = {});
  // With `on`, every terminal behind the gateway answers the service's presence probe
  // (20 04 …) with the presence answer (4F 02) on the channel the probe came in on, as a
  // powered terminal does; off (the default), probes go unanswered.
  void AnswerPresence(bool on) { answer_presence_ = on; }

  // Every complete message received so far, in order of completion.
  std::vector<Received> Messages() const;
  // Every record received on a channel, in order.
  std::vector<Record> Records(int channel) const;
  // Waits until `count` messages (of `address`, or any when negative) are complete.
  bool WaitMessages(size_t count, int address = -1,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until the service has closed a channel's connection.
  bool WaitClosed(int channel, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Closes both connections.
  void Disconnect();

  // Load: streams a mix of terminal messages (card swipes, serial-number reports of two
  // frames, presence answers) from terminals 1..60 on a channel at `framesPerSecond` for
  // `duration`, written every 10 ms as one batch of records, as a gateway on a busy bus
  // does. Only whole messages are sent.
  struct StreamResult {
    int64_t frames = 0, messages = 0;
  };
  Result<StreamResult> Stream(int channel, int framesPerSecond, std::chrono::milliseconds duration);
  // Baud-rate checks from the terminal at `address`, one after the other: AB 02 sent, the
  // answer AB 08 AA BB FF FF FF FF awaited on either channel (up to `timeout`). The round
  // trip of each answered probe; unanswered ones are left out.
  Result<std::vector<std::chrono::nanoseconds>> ProbeBaudrate(int channel, uint8_t address, int count,
                                                              std::chrono::milliseconds timeout);

 private:
  struct Channel;
  Gateway();
  void ReadLoop(int channel);
  // The message a record completed, if any.
  std::optional<Received> Absorb(int channel, const Record& rec);
  void Answer(const Received& m);
  struct Answers {
    TerminalConfig config;
    ModuleStates states;
  };
  std::map<uint8_t, Answers> answers_;
  std::atomic<bool> answer_presence_{false};

  std::unique_ptr<Channel> ch_[2];
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Received> done_;
};

// Renders a byte list as upper-case hexadecimal pairs separated by blanks.
std::string Hex(const Bytes& b);

}  // namespace vdr::gatewaysim
