/*
 * Turns a room event into one batch message for the room's terminal and sends it.
 * SendSmartTaskFlow picks a check by the event text; the check reads the terminal's configured
 * flows, applies its own conditions and passes the first matching flow to Build, which fills the
 * music and switch parts independently. Music steps due later are handed to the delayed task while
 * the message is still being built, so building has an effect of its own even when no music plays
 * at once. The random source is shared between calls and guarded by its own mutex.
 */
#include "vodaderav/work/device/smart_task_config.h"

#include <chrono>
#include <mutex>
#include <random>
#include <string>

#include "qellib/common/clock/clock.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/data/goods.h"
#include "vodaderav/data/rooms.h"
#include "vodaderav/business/receive.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/work/device/smart_delay_task.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::work {
namespace {

// Compared with Music.MusicType; any other value is handled as a single period.
constexpr int64_t kSeveralPeriods = 1;
constexpr int64_t kSingleSwitches = 1;

// `mu` guards both the custom source and the engine. A custom source runs with it held, so it must
// not call SetSmartTaskRandomSource.
struct RandomSource {
  std::mutex mu;
  SmartTaskRandom custom;
  std::mt19937_64 engine;
};
// Never destroyed: room tasks may run while the process exits.
RandomSource& Random() {
  static NoDestroy<RandomSource> r;
  return *r;
}

// `n` must be above 0: zero would divide by zero in the modulo and wrap in `n - 1`.
// ProcessMusicFlow returns on an empty step list before it gets here.
std::size_t Choose(std::size_t n) {
  auto& r = Random();
  std::lock_guard lock(r.mu);
  // The modulo keeps a custom source in range: 7 with three steps gives index 1.
  if (r.custom) return r.custom(n) % n;
  r.engine.seed(static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(clock::Now().time_since_epoch()).count()));
  // Both bounds are inclusive, hence `n - 1`: three steps give 0, 1 or 2.
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(r.engine);
}

// The step's playback, or nothing when its piece is not in the catalogue or its index does
// not fit the track byte.
std::optional<send::SmartVoiceInfo> StepVoice(const data::MusicInfo& step) {
  if (step.MusicId.empty()) return std::nullopt;
  const auto piece = data::GetSmartTaskBaseMusicByMusicId(step.MusicId);
  // Checked before the narrowing cast below, which would turn 256 into track 0 and play a
  // different piece.
  if (!piece || piece->MusicIndex < 0 || piece->MusicIndex > 0xFF) return std::nullopt;
  send::SmartVoiceInfo v;
  v.IsInnerCut = step.IsInnerCut;
  v.IsLoop = step.IsLoop;
  v.Dir = 0;
  v.MusicIndex = static_cast<uint8_t>(piece->MusicIndex);
  v.IsSendVoice = true;
  return v;
}

// The first of the terminal's flows whose id is one of `ids`.
const data::FlowConfig* FirstFlow(const data::AddressSmartTaskConfigDTO& flows, const std::string& a,
                                  const std::string& b = {}) {
  // The order of the flows decides, not the order of the ids: with "起钟" listed before "12-起钟",
  // goods 12 gets the generic flow. The result points into `flows`, which must outlive it.
  for (const auto& f : flows.FlowConfigs)
    if (f.FlowID == a || (!b.empty() && f.FlowID == b)) return &f;
  return nullptr;
}

send::BatchSmartTaskMessage Build(const data::FlowConfig& flow, const ReceiveTaskMessage& msg) {
  send::BatchSmartTaskMessage out;
  out.Address = msg.Address;
  if (flow.MusicAvailable) {
    // A piece that cannot be resolved drops only the music; the switches below are still built.
    if (auto voice = ProcessMusicFlow(flow, msg)) {
      out.SmartVoiceInfo = *voice;
      out.IsSendSmartVoice = true;
    }
  }
  // With no switch steps configured the flag is still set and the list stays empty.
  if (flow.SwitchAvailable) {
    out.IsSendSmartSwitch = true;
    out.SmartSwitchs = ProcessSwitchFlow(flow);
    out.SwitchType = flow.Switch.SwitchType;
  }
  return out;
}

// A clock event: the goods must exist; then the goods' own flow or the generic one.
std::optional<send::BatchSmartTaskMessage> ForClock(const ReceiveTaskMessage& msg, const std::string& event) {
  const auto flows = data::GetSmartTaskConfigByAddress(msg.Address);
  if (!flows) return std::nullopt;
  // Comes before the flow search, so unknown goods stop the generic flow as well.
  if (!data::GetGoodsTsInfo(msg.GoodsId)) {
    qellog::Error("音乐流程处理失败：未找到【" + msg.GoodsId + "】项目编号");
    return std::nullopt;
  }
  const auto* flow = FirstFlow(*flows, msg.GoodsId + "-" + event, event);
  if (!flow) return std::nullopt;
  return Build(*flow, msg);
}

}  // namespace

std::optional<send::BatchSmartTaskMessage> CheckSmartTaskForOpen(const ReceiveTaskMessage& msg) {
  const auto flows = data::GetSmartTaskConfigByAddress(msg.Address);
  if (!flows) return std::nullopt;
  if (!data::GetRoomById(msg.RoomID)) return std::nullopt;
  const auto bills = business::ReceiveBusiness{}.GetReceive(msg.RoomID, "RoomId");
  if (!bills.ok()) {
    qellog::Error("获取包厢接待数据出错:" + bills.ErrorText());
    return std::nullopt;
  }
  // No bill or several bills end here without a log line, unlike a failed read.
  if (bills.value().size() != 1) return std::nullopt;
  const auto* flow = FirstFlow(*flows, "开单");
  if (!flow) return std::nullopt;
  return Build(*flow, msg);
}

std::optional<send::BatchSmartTaskMessage> CheckSmartTaskForClockUp(const ReceiveTaskMessage& msg) {
  return ForClock(msg, "起钟");
}

std::optional<send::BatchSmartTaskMessage> CheckSmartTaskForClockDown(const ReceiveTaskMessage& msg) {
  return ForClock(msg, "下钟");
}

std::optional<send::BatchSmartTaskMessage> CheckSmartTaskForClockDownAll(const ReceiveTaskMessage& msg) {
  const auto flows = data::GetSmartTaskConfigByAddress(msg.Address);
  if (!flows) return std::nullopt;
  const auto* flow = FirstFlow(*flows, "全部下钟");
  if (!flow) return std::nullopt;
  return Build(*flow, msg);
}

std::optional<send::SmartVoiceInfo> ProcessMusicFlow(const data::FlowConfig& flow, const ReceiveTaskMessage& msg) {
  const auto& steps = flow.Music.MusicInfos;
  if (steps.empty()) return std::nullopt;
  if (flow.Music.MusicType != kSeveralPeriods) {
    // Only the drawn step is tried; when its piece is missing, no other step takes its place.
    if (auto voice = StepVoice(steps[Choose(steps.size())])) return voice;
    qellog::Error("单时段音乐流程处理失败：未找到【" + flow.FlowName + "】流程对应的音乐文件");
    return std::nullopt;
  }
  std::optional<send::SmartVoiceInfo> now;
  // Steps at minutes 0, 10, -5 and 0 give: the second 0-minute step plays now, the 10-minute one
  // is scheduled, the negative one is dropped. A missing piece skips just its own step, and it is
  // logged before the minute is looked at, so a negative step can log too.
  for (const auto& step : steps) {
    const auto voice = StepVoice(step);
    if (!voice) {
      qellog::Error("多时段音乐流程处理失败：未找到【" + flow.FlowName + "】流程对应的音乐文件");
      continue;
    }
    if (step.MusicNode == 0)
      now = voice;
    else if (step.MusicNode > 0)
      TimedExecSmartTaskMusic(msg, *voice, std::chrono::minutes(step.MusicNode));
  }
  return now;
}

std::vector<send::SmartSwitch> ProcessSwitchFlow(const data::FlowConfig& flow) {
  const auto& steps = flow.Switch.SwitchInfos;
  std::vector<send::SmartSwitch> out;
  if (steps.empty()) return out;
  if (flow.Switch.SwitchType == kSingleSwitches) {
    for (const auto& step : steps) {
      send::SmartSwitch s;
      s.SceneIndex = 0;
      s.Index = static_cast<uint8_t>(step.SwitchIndex);
      s.State = step.SwitchState ? 1 : 0;
      s.IsSendSwitch = true;
      out.push_back(s);
    }
    return out;
  }
  // Scenes after the first step are not read, and Index and State are not set for a scene.
  send::SmartSwitch s;
  s.SceneIndex = steps.front().SceneIndex;
  s.IsSendSwitch = true;
  out.push_back(s);
  return out;
}

void SendSmartTaskFlow(const ReceiveTaskMessage& msg) {
  const auto& e = msg.ExternalType;
  std::optional<send::BatchSmartTaskMessage> built;
  if (e == "开单")
    built = CheckSmartTaskForOpen(msg);
  else if (e == "起钟")
    built = CheckSmartTaskForClockUp(msg);
  else if (e == "下钟")
    built = CheckSmartTaskForClockDown(msg);
  else if (e == "全部下钟")
    built = CheckSmartTaskForClockDownAll(msg);
  // Stays empty for an unknown event text or a check that declined, and then nothing is sent.
  if (built) send::TransmitBatchSmartTaskMessage(&*built);
}

void SetSmartTaskRandomSource(SmartTaskRandom source) {
  auto& r = Random();
  // The same lock as in Choose, so a swap waits for a choice in progress.
  std::lock_guard lock(r.mu);
  r.custom = std::move(source);
}

}  // namespace vdr::work
