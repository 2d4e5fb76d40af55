// The delayed terminal tasks.
#include "vodaderav/work/smart_delay_task.h"

#include <chrono>

#include "qellib/common/qellog/qellog.h"
#include "vodaderav/data/can_smart.h"
#include "vodaderav/work/send/usb_can_send.h"
#include "vodaderav/work/smart_address.h"
#include "vodaderav/work/smart_syn_queue.h"

namespace vdr::work {

void addDelayTask(const std::string& key, clock::Duration delay, yaxslot::TaskFunc job, yaxslot::Params params,
                  bool unique) {
  // The delay becomes an absolute time here, counted from this call.
  const auto st = yaxslot::AddTask(clock::Now() + delay, key, std::move(job), std::move(params), unique);
  if (!st.ok()) qellog::Info(st.ErrorText());
}

void TimedExecGatherSmartData(clock::Duration delay) {
  addDelayTask("SendGatherAllSmartData", delay, [](const yaxslot::Params&) { GatherSmartData(); }, {}, true);
}

void TimedExecGetConfigData(uint8_t address, clock::Duration delay) {
  // The address is part of the key, so pending requests for different terminals do not block each
  // other. The lambda copies it because the job runs after this call returns.
  addDelayTask(
      "SendGetConfigData_" + std::to_string(address), delay,
      [address](const yaxslot::Params&) { send::InitUsnSend(address).SendGetConfigData(); }, {address}, true);
}

void GatherSmartData() {
  // Declared outside the loop, so the pause spans the whole gather: 20 terminals hold it for at
  // least 20 seconds.
  SynPauseHold pause;
  for (const auto& [key, smart] : data::CanSmartMap.Snapshot()) {
    const auto address = ParseBusAddress(smart.Address);
    // Skipped before the sleep, so an entry whose address does not parse costs no wait.
    if (!address) continue;
    clock::Sleep(std::chrono::seconds(1));
    send::InitUsnSend(*address).SendGetConfigData();
  }
}

}  // namespace vdr::work
