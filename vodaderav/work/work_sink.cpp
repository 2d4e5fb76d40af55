/*
 * Connects the events layer to the work functions: WorkSink forwards its calls with their
 * arguments unchanged, and InstallWorkSink registers it.
 */
#include "vodaderav/work/work_sink.h"

#include <memory>

#include "vodaderav/work/smart_gate.h"
#include "vodaderav/work/smart_receive.h"

namespace vdr::work {

std::pair<std::string, bool> WorkSink::DetectionRec(const std::vector<int64_t>& keys) {
  // The work:: prefix is needed: unqualified, the name would find this member, which would call
  // itself without end.
  return work::DetectionRec(keys);
}

void WorkSink::ReceiveCardID(uint8_t address, const std::string& card) { work::ReceiveCardID(address, card); }
void WorkSink::ReceiveReminderBoxValue(uint8_t address, uint8_t key) { work::ReceiveReminderBoxValue(address, key); }
void WorkSink::ReceiveSurfaceCode(uint8_t address, uint8_t code) { work::ReceiveSurfaceCode(address, code); }
void WorkSink::ReceiveCmd(const events::InboundCommand& cmd) { work::ReceiveCmd(cmd); }

void InstallWorkSink() { events::SetSink(std::make_shared<WorkSink>()); }

}  // namespace vdr::work
