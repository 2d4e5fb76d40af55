// Reminders for the room terminals (assistant-job command 17).
#include <cstdio>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/data/can_smart.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/data/rooms.h"
#include "vodaderav/data/worker.h"
#include "vodaderav/work/cloud/cloud_console.h"
#include "vodaderav/work/cloud/cloud_topics.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/send/voice.h"
#include "vodaderav/work/rules/smart_address.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/device/smart_hasten_worker.h"

namespace vdr::work {

// Values are written by position without names, so an empty field shows up as two neighbouring
// spaces.
std::string GoString(const SRTContent& s) {
  return gofmt::Sprintf("{%s %s %s %s %s %s %s %s %s}", s.ForwardRoomID, s.RoomID, s.WorkerID, s.Value, s.RemindType,
                        s.GoodsName, s.Amount, s.Print, s.Remark);
}

namespace {

using send::kVoiceParamChars;
using send::kVoiceParamNumber;

// types and texts run in parallel: types[i] tells how texts[i] is to be spoken, so both need the
// same length.
void Speak(uint8_t address, int64_t voice, const std::vector<int64_t>& types, const std::vector<std::string>& texts) {
  send::InitUsnSend(address).SoundToDevice(send::GetSound(voice, types, texts));
}

// The shown job number of a known worker; nothing for an empty or unknown id.
std::optional<std::string> JobNumber(const std::string& workerID) {
  // Takes two steps: the archives id finds the worker, then the worker's own ID finds the number
  // that is shown.
  if (workerID.empty()) return std::nullopt;
  auto w = data::GetWorkerByArchivesID(workerID);
  if (!w) return std::nullopt;
  return data::GetShowIDByWorker(w->ID);
}

// Zero selects the short form, in which procSRTDestine and procSRTNamed speak voice 24 with just
// the job number.
bool Detailed() { return data::ShopParameter()->Int("smartMessageRemindType") != 0; }

}  // namespace

// Address 0 reaches all terminals, so this reminder needs no forwarded room.
void procSRTWaring() { Speak(0, 28, {}, {}); }

void procSRTCallMemberByPlateNumber(const std::string& plate) { Speak(0, 27, {kVoiceParamChars}, {plate}); }

void procSRTRoomHansten(uint8_t address) { Speak(address, 23, {}, {}); }

void procSRTVerificationCode(uint8_t address, const std::string& code) {
  if (!code.empty()) Speak(address, 30, {kVoiceParamChars}, {code});
}

void procSRTCallWorker(uint8_t address, const std::string& workerID) {
  if (auto job = JobNumber(workerID)) Speak(address, 22, {kVoiceParamChars}, {*job});
}

void procSRTWorkerHasten(uint8_t address, const std::string& workerID) {
  auto job = JobNumber(workerID);
  if (!job) return;
  // The box is built first and the voice is then added to the same message, so that display and
  // speech leave in one transmission.
  auto reply = DisplayReminderBox(address, kPromptWarning, {gofmt::Sprintf("技师%s已到钟", *job)}, {}, 0, 0, 10);
  reply.Voice = send::GetSound(4, {kVoiceParamChars}, {*job});
  reply.IsSendVoice = true;
  send::TransmitBatchMessage(&reply);
}

// at is expected as "2024-05-10 08:05:00". An empty one sends nothing even in the short form,
// which does not otherwise read it.
void procSRTDestine(uint8_t address, const std::string& workerID, const std::string& at) {
  auto job = JobNumber(workerID);
  if (!job || at.empty()) return;
  if (!Detailed()) return Speak(address, 24, {kVoiceParamChars}, {*job});
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char tail = 0;
  // Exactly six conversions means that no character followed the seconds, as tail would make it
  // seven. The length of 19 refuses unpadded times such as "2024-5-10 8:05:00", which sscanf alone
  // would take. The tests below zero are needed because %2d also reads a sign, as in "-5".
  if (std::sscanf(at.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6 || at.size() != 19 ||
      mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 || s < 0) {
    qellog::Errorf("SRT 预约提醒 时间错误[%s]", at);
    return;
  }
  // Hour and minute are spoken as plain numbers without padding: "08:05" gives 8 and 5.
  Speak(address, 25, {kVoiceParamChars, kVoiceParamNumber, kVoiceParamNumber},
        {*job, std::to_string(h), std::to_string(mi)});
}

// address belongs to the forwarded room, whereas roomID is the room that is announced. In the
// detailed form an unknown room sends nothing and does not fall back to voice 24. Voice 6 takes
// the job number as a number, where the other voices here take it as characters.
void procSRTNamed(uint8_t address, const std::string& workerID, const std::string& roomID) {
  auto job = JobNumber(workerID);
  if (!job) return;
  if (!Detailed()) return Speak(address, 24, {kVoiceParamChars}, {*job});
  auto room = data::GetRoomById(roomID);
  if (!room) return;
  Speak(address, 6, {kVoiceParamNumber, kVoiceParamChars}, {*job, room->ShowID});
}

void handleReminder(const std::string& content) {
  SRTContent srt;
  if (auto st = DecodePayload(content, srt); !st.ok()) {
    qellog::Infof("解析SRT内容[%s] 格式错误:%s", content, st.ErrorText());
    return;
  }
  // The terminal of the forwarded room (1..255 only: a wrapped byte would reach another
  // terminal, 0 all of them); none means nothing is sent.
  auto terminal = [&]() -> std::optional<uint8_t> {
    // Looked up only in the branches that address one terminal, so the other kinds work without a
    // forwarded room.
    auto smart = data::GetSmartByRoomID(srt.ForwardRoomID);
    if (!smart) return std::nullopt;
    return ParseBusAddress(smart->Address);
  };
  const auto& t = srt.RemindType;
  if (t == "SRTNamed") {
    if (auto a = terminal()) procSRTNamed(*a, srt.WorkerID, srt.RoomID);
  } else if (t == "SRTWaring") {
    procSRTWaring();
  } else if (t == "SRTDestine") {
    if (auto a = terminal()) procSRTDestine(*a, srt.WorkerID, srt.Value);
  } else if (t == "SRTCallWorker") {
    if (auto a = terminal()) procSRTCallWorker(*a, srt.WorkerID);
  } else if (t == "SRTRoomHansten") {
    if (auto a = terminal()) procSRTRoomHansten(*a);
  } else if (t == "SRTWorkerHasten") {
    if (auto a = terminal()) procSRTWorkerHasten(*a, srt.WorkerID);
  } else if (t == "SRTRoomHastenWorker") {
    // Unlike SRTWorkerHasten, this kind uses neither the terminal nor the worker id; Value alone
    // goes to processWorkerHasten.
    if (!srt.Value.empty()) processWorkerHasten(srt.Value);
  } else if (t == "SRTVerificationCode") {
    if (auto a = terminal()) procSRTVerificationCode(*a, srt.Value);
  } else if (t == "SRTCommandCenterConsole") {
    // Value is itself JSON text, decoded a second time there. Signature check and reply also
    // happen there.
    if (!srt.Value.empty()) processCenterConsole(srt.Value);
  } else if (t == "SRTCallMemberByPlateNumber") {
    procSRTCallMemberByPlateNumber(srt.WorkerID);
  } else {
    return;  // unknown kind: no line
  }
  // Written for each known kind, even if no terminal or worker was found and nothing was sent.
  qellog::Infof("收到EMQTT SRT命令[%v]", srt);
}

}  // namespace vdr::work
