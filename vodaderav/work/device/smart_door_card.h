// Door cards: a card held to a room door's reader (inbound protocol::cmd::kDoor) is answered with the
// door fields of a composite reply (door mode, number of beeps), sometimes with a box on
// the terminal's screen. The card's kind and the room's state decide; every decision is an
// Info line "门锁刷卡: 房间[<room show id>]..." (texts in the .cpp, kept byte for byte).
//
// A cloud read that fails never opens the door: no door mode, 2 beeps and the error text
// in a box for 10 s (also when the clocks have all ended but the room state cannot be
// read, and when the room's clocks cannot be read for the all-ended check).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vodaderav/service/room.h"
#include "vodaderav/work/rules/smart_operate.h"
#include "vodaderav/work/rules/smart_work.h"

namespace vdr::work {

// Door modes and beeps of the reply.
inline constexpr uint8_t kDoorShortOpen = 1;
inline constexpr uint8_t kDoorStayOpen = 2;
inline constexpr uint8_t kDoorToggle = 3;
inline constexpr uint8_t kDoorShortOpenThenClose = 5;

// One swipe at one terminal's door reader.
class SmartDoorCardService : public Work {
 public:
  // The reply to the card, none when nothing is to be sent.
  Reply ReadCard(const std::string& cardId, const std::shared_ptr<service::RoomInfo>& room);

 private:
  Reply workerReadCard(const Worker& worker);
  Reply ministerReadCard(const Worker& worker);
  Reply artificerReadCard(const Worker& worker);
  Reply dustManReadCard(const Worker& worker);
  Reply teaReadCard(const Worker& worker);
  Reply otherReadCard(const std::string& cardId);

  // A reply with these door fields (mode 0: no door mode) and an optional error box.
  Reply Door(uint8_t mode, uint8_t beeps) const;
  Reply Failure(const std::string& error) const;
  // The Info line: `format` takes the room's show id, then `who`.
  void Log(const char* format, const std::string& who) const;

  std::shared_ptr<service::RoomInfo> room_;
};

// The protocol::cmd::kDoor handler: the terminal's registry entry (missing: "地址: %s  未在系统中注册"), its
// room (checkRoom shows its own box), then the service's reply sent at once.
void ReceiveDoorCard(uint8_t address, const std::string& cardId);

}  // namespace vdr::work
