// Delayed terminal tasks on the process-wide one-hour timing wheel, each under a text key
// (addresses in decimal): a second request while a unique key is pending is refused, so
// repeated requests coalesce into one run. A refusal is written as one Info line with the
// wheel's text ("此任务<key>不能重复加入", ...); the caller learns nothing. The job runs
// later in a task of its own and takes no terminal lock.
#pragma once

#include <cstdint>
#include <string>

#include "qellib/common/clock/clock.h"
#include "qellib/tools/yaxslot/yaxslot.h"

namespace vdr::work {

// Schedules `job(params)` at now + delay under `key`; a refusal is logged at Info.
void addDelayTask(const std::string& key, clock::Duration delay, yaxslot::TaskFunc job, yaxslot::Params params,
                  bool unique);

// "SendGatherAllSmartData": asks every registered terminal for its configuration
// (GatherSmartData).
void TimedExecGatherSmartData(clock::Duration delay);
// "SendGetConfigData_<address>": asks one terminal for its configuration (93 04 AA 55).
void TimedExecGetConfigData(uint8_t address, clock::Duration delay);

// The gather job: holds the sync pause; per registered terminal a pause of 1 s, then the
// configuration request; the pause is released on every way out.
void GatherSmartData();

}  // namespace vdr::work
