// Smart-task flows: what a room's terminal plays and switches when a bill is opened, a clock
// starts or ends, or the room's last clock has ended, as the venue configured it per
// terminal (data::GetSmartTaskConfigByAddress, in the cloud's order; the first flow that
// answers the event wins):
//   "开单"     → "开单", only when the room exists and the cloud lists exactly one bill for it;
//   "起钟"     → the clock's goods id + "-起钟", or "起钟" (whichever comes first);
//   "下钟"     → the clock's goods id + "-下钟", or "下钟";
//   "全部下钟" → "全部下钟".
// Any other event builds nothing. The built message goes to send::TransmitBatchSmartTaskMessage.
//
// Failures are only logged, at Error:
//   "获取包厢接待数据出错:<error>"                        the room's bills could not be read;
//   "音乐流程处理失败：未找到【<goods>】项目编号"          the clock's goods is unknown;
//   "多时段音乐流程处理失败：未找到【<flow>】流程对应的音乐文件"  a step's piece is missing;
//   "单时段音乐流程处理失败：未找到【<flow>】流程对应的音乐文件"  the chosen piece is missing.
// A piece whose catalogue index does not fit the terminal's one-byte track number counts as
// missing.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "vodaderav/data/smart_task.h"
#include "vodaderav/send/batch_records.h"
#include "vodaderav/work/rules/smart_operate.h"

namespace vdr::work {

// The whole event: builds the message of the event's smart-task flow and sends it
// (GetSmartTaskMessage's built-in handler).
void SendSmartTaskFlow(const ReceiveTaskMessage& msg);

std::optional<send::BatchSmartTaskMessage> CheckSmartTaskForOpen(const ReceiveTaskMessage& msg);
std::optional<send::BatchSmartTaskMessage> CheckSmartTaskForClockUp(const ReceiveTaskMessage& msg);
std::optional<send::BatchSmartTaskMessage> CheckSmartTaskForClockDown(const ReceiveTaskMessage& msg);
std::optional<send::BatchSmartTaskMessage> CheckSmartTaskForClockDownAll(const ReceiveTaskMessage& msg);

// The music to play now, if any. Several periods (MusicType 1): the last 0-minute step;
// later steps are handed to TimedExecSmartTaskMusic, negative ones skipped. One period: a
// step chosen uniformly at random.
std::optional<send::SmartVoiceInfo> ProcessMusicFlow(const data::FlowConfig& flow, const ReceiveTaskMessage& msg);
// SwitchType 1: one switch per step, in order; otherwise one scene, the first step's.
std::vector<send::SmartSwitch> ProcessSwitchFlow(const data::FlowConfig& flow);

// The one-period choice: an index below n (n > 0). The built-in source is the process-wide
// generator, seeded from the clock's nanoseconds before each choice. nullptr restores it.
using SmartTaskRandom = std::function<std::size_t(std::size_t n)>;
void SetSmartTaskRandomSource(SmartTaskRandom source);

}  // namespace vdr::work
