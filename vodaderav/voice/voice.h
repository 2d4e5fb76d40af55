// Spoken announcements through the assistant programs on the desk PCs.
//
// A typed announcement fills the shop's template of its type (shop parameters) with the
// spoken values of the worker, room, item, clock type and amount; the sound set-up of
// the type (its sound root, refined by a suffix such as the worker's staff room or the
// room's floor) names the sound cards, and one job per card goes over the assistant
// link. Nothing here speaks: the assistant programs do. Announcements only read base
// data and parameters, so any number may run at once, from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qellib/common/jsonx/record.h"

namespace vdr::voice {

// Announcement parameters as the REST API receives them.
struct VoiceParam {
  std::string ClockType;  // spoken as it arrives
  std::string WorkerID;   // archives id of the technician
  std::string RoomID;
  std::string ToRoomID;  // target room of a room change
  std::string GoodsID;
  int64_t Amount = 0;  // tea quantity
};
VDR_JSON_NAMED(VoiceParam, (ClockType, "clockType"), (WorkerID, "workerID"), (RoomID, "roomID"),
               (ToRoomID, "toRoomID"), (GoodsID, "goodsID"), (Amount, "amount"))

// The body of the REST announcement: PlayType 0 a typed announcement (Command the type,
// Param its values), else a free text (Command, VoiceFormat, VoiceParams).
struct QelServiceVoice {
  int64_t PlayType = 0;
  int64_t Command = 0;
  std::string VoiceFormat;
  std::vector<std::string> VoiceParams;
  VoiceParam Param;
};
VDR_JSON_NAMED(QelServiceVoice, (PlayType, "playType"), (Command, "command"), (VoiceFormat, "voiceFormat"),
               (VoiceParams, "voiceParams"), (Param, "param"))

// Announcement types 0-9: call to a normal item, call to a queue item, named added clock,
// clock ended without a worker, worker ends and goes to another room, worker taken off,
// cleaning done, cleaning needed, room change, tea order. A worker id "男", "女" or "随意"
// (booked by sex or by anyone) announces nothing; an unknown type or an empty template
// logs "小岚辅助播报，不支持的播报类型 %d".
void PlayVoice(int type, const VoiceParam& param);

// A free text: command 10 is a room call with exactly the room id and the call kind in
// `list`; any other command a reminder. An empty text logs
// "小岚辅助播报，不支持的播报空内容 %s".
void PlayFormatVoice(int command, const std::string& text, const std::vector<std::string>& list);

// The REST announcement: PlayVoice or PlayFormatVoice by PlayType.
void PlayQelServiceVoice(const QelServiceVoice& v);

// Fills the placeholders (when both lists are equally long) and sends one job per sound
// card of the set-up "root-suffix" (else "root"), in the set-up's order; without a set-up
// or a card logs "小岚辅助播报，未找到播报声卡信息  prefix:%s, root:%s".
void sendPlayVoice(int command, std::string text, const std::vector<std::string>& placeholders,
                   const std::vector<std::string>& values, const std::string& suffix, const std::string& root);

// The spoken value of a room (mode 0), an item (1) or a worker's job number (2); "" for
// an unknown id or mode.
std::string getPlayValue(int mode, const std::string& id);

}  // namespace vdr::voice
