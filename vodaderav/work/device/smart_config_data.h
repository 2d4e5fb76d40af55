// Configuration reports of the terminals: the two frames of the configuration report
// (protocol::cmd::kConfigData), the console's scene index (kConsoleModeIndex) and switch states
// (kConsoleState), the module states (kModuleState, kModuleState2). Reports are stored in the terminal's snapshot, console and module states
// are uploaded to the hardware configuration service, and, when Sync.AutoSyn is exactly
// "yes" or "all", the reported configuration is compared with the service's settings and a
// sync job is queued for the differences. Nothing answers the terminal except the
// module-state request (9D 03 FE) after a second frame. Every failure is logged and
// swallowed:
//   "设备:%d  收集第一帧数据失败：%s", "设备:%d  收集第二帧数据失败：%s",
//   "房间:%s 情景模式索引:[%d]上传失败 %s", "房间:%s 情景模式开关状态已上传 失败 %s",
//   "地址: %s  未在系统中注册", "房间:%s 模块连接状态上传失败 %s",
//   "设备:%s 记录模块连接状态保存失败 %s".
// The reported panel password stays in the snapshot (the comparison needs it) and is never
// logged.
#pragma once

#include <cstdint>

#include "vodaderav/data/local/snapshot.h"
#include "vodaderav/data/smart_state.h"
#include "vodaderav/events/records.h"
#include "vodaderav/work/device/smart_syn_queue.h"

namespace vdr::work {

void HandleFirstConfigData(uint8_t address, const local::SmartFirstFrameConfig& firstFrame);
// Stores the frame; for a registered terminal the comparison (auto sync on), then with the
// console flag or Sync.AutoSyn "all" a Sync.FrameInterval pause and 9D 03 FE.
void HandleSencondConfigData(uint8_t address, const local::SmartSencondFrameConfig& sencondFrame);
// Uploads the scene the console reports (type 0 with the known scene's values, type 1 with
// the index alone) and on success keeps the index in SmartStateMap.
void HandleModeIndexFeedBack(uint8_t address, uint8_t moduleIndex);
void HandleFeedBack(uint8_t address, const events::CenterConsoleModeStatus& status);
// Uploads and stores module states only when they changed; marks every registered
// terminal online on the arrival channel.
void HandleSmartModeStateBack(uint8_t address, uint32_t pvDevInd, uint32_t pvCanIndex,
                              const data::SmartModuleState& status);

// The sync job for the differences between a report and the service's settings (no flag
// set: nothing differs). A version of 0 (not yet known) gets no version-bound flag.
smartSynItem CompareSmartConfig(uint8_t address, int64_t versionNum, const local::TouchSmartConfigData& smartConfig);
// The comparison, and the job offered to the sync queue when anything differs and the
// terminal is not queued already.
void checkSmartIsUpdate(uint8_t address, int64_t versionNum, const local::TouchSmartConfigData& smartConfig);

}  // namespace vdr::work
