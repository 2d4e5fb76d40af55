// Tea ("茶水") and potion ("药水", bath add-ons) orders keyed in on a terminal, added to the
// bill of the terminal's stored context. (The tea server's card, the tea screen and the
// delivery key are LogeRule's teaReadCard, surfaceTea and recTeaKeyValue.)
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vodaderav/events/records.h"
#include "vodaderav/send/batch_records.h"
#include "vodaderav/send/screen_records.h"

namespace vdr::business {
struct ConsumeInfoDTO;  // vodaderav/business/receive_dto.h
}

namespace vdr::work {

// The business value of the undelivered tea lines of the room (std::vector<business::ConsumeInfoDTO>).
inline constexpr const char* kValueTeaLines = "consumes";

// Command 17: the items are added to the context's bill; no context or no bill: the
// broken-step box and no cloud call.
send::SynBatchMessage procPotion(uint8_t address, const std::shared_ptr<const events::CommandList>& value);
// Command 16: the same for tea, with the bill's seat (none for seat 0); on success, when
// the context has a room, one announcement of type 9 per item is started.
send::SynBatchMessage procTea(uint8_t address, const std::shared_ptr<const events::CommandList>& value);

// The lines a terminal shows, in the order shown: those whose goods are in the local goods
// data (a line added in the cloud after the last download is left out). A row number keyed
// on the terminal indexes this list.
std::vector<business::ConsumeInfoDTO> ShownTeaLines(const std::vector<business::ConsumeInfoDTO>& lines);

// The terminal's tea list of these lines (goods unknown locally left out): indexes, the
// amount cut to an integer, the order time and, withDelivery, the delivery time (0:00 for
// a time that does not read).
std::vector<send::DisplayConsumeTeaInfo> TeaDisplayLines(const std::vector<business::ConsumeInfoDTO>& lines,
                                                         bool withDelivery);

// --- spoken announcements ---------------------------------------------------------------------
// What an announcement names (all but the room, item and amount empty for a tea order).
struct VoiceParam {
  std::string ClockType, WorkerID, RoomID, ToRoomID, GoodsID;
  int64_t Amount = 0;
};
inline constexpr int kVoiceTypeTea = 9;
// The announcement hook, bound at start-up to the assistant programs' announcements; while
// unbound tea orders announce nothing. Each announcement runs as its own pool task, not awaited.
using PlayVoiceHook = std::function<void(int voiceType, const VoiceParam& param)>;
void SetPlayVoice(PlayVoiceHook hook);

}  // namespace vdr::work
