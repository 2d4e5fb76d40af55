/*
 * Translates boxes described as keys in display order into the argument order of the display
 * functions. Box builds a reply for the caller to return, while SendBoxNow sends the same record
 * immediately and leaves the reply untouched. AddVoice is applied afterwards to a reply that
 * already exists.
 */
#include "vodaderav/work/rules/smart_boxes.h"

#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/send/voice.h"
#include "vodaderav/work/rules/smart_display.h"

namespace vdr::work {

namespace {

std::vector<std::string> Captions(const std::vector<BoxKey>& keys) {
  std::vector<std::string> out;
  for (const auto& k : keys) out.push_back(k.Text);
  return out;
}
// A key that is not given sends 0, so a box without keys still has a defined value.
uint8_t FirstValue(const std::vector<BoxKey>& keys) { return keys.empty() ? 0 : keys[0].Value; }
uint8_t SecondValue(const std::vector<BoxKey>& keys) { return keys.size() < 2 ? 0 : keys[1].Value; }

}  // namespace

send::TReminderBox BoxRecord(uint8_t prompt, const std::vector<std::string>& rows, const std::vector<BoxKey>& keys,
                             uint8_t seconds) {
  // The second value goes before the first; swapping them would make each key send the other's
  // answer.
  return GetReminderBox(prompt, rows, Captions(keys), SecondValue(keys), FirstValue(keys), seconds);
}

send::SynBatchMessage Box(uint8_t address, uint8_t prompt, const std::vector<std::string>& rows,
                          const std::vector<BoxKey>& keys, uint8_t seconds) {
  return DisplayReminderBox(address, prompt, rows, Captions(keys), SecondValue(keys), FirstValue(keys), seconds);
}

void SendBoxNow(uint8_t address, uint8_t prompt, const std::vector<std::string>& rows,
                const std::vector<BoxKey>& keys, uint8_t seconds) {
  send::InitUsnSend(address).ReminderBoxToDevice(BoxRecord(prompt, rows, keys, seconds));
}

void AddVoice(send::SynBatchMessage& reply, int64_t templateId, const std::vector<int64_t>& types,
              const std::vector<std::string>& texts) {
  // Replaces any voice the reply already carried.
  reply.Voice = send::GetSound(templateId, types, texts);
  reply.IsSendVoice = true;
}

send::SynBatchMessage MissingContextBox(uint8_t address) {
  return Box(address, kPromptWarning, {"操作异常！", "请重新刷卡！"});
}

}  // namespace vdr::work
