// Smart-task flows (music and switches on a bill or clock event) per terminal address, and
// the music catalogue the terminals can play.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qellib/common/jsonx/record.h"
#include "qellib/common/concurrent/concurrent_map.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::data {

struct SmartTaskBaseMusic {
  std::string MusicId;
  std::string MusicName;
  int64_t MusicIndex = 0;
};
VDR_JSON_NAMED(SmartTaskBaseMusic, (MusicId, "musicId"), (MusicName, "musicName"), (MusicIndex, "musicIndex"))

struct TaskSmartList {
  int64_t Address = 0;
  std::string RoomId;
  std::string RoomShowId;
};
VDR_JSON_NAMED(TaskSmartList, (Address, "Address"), (RoomId, "RoomId"), (RoomShowId, "RoomShowId"))

struct MusicInfo {
  int64_t MusicNode = 0;  // minutes after the event; 0 at once
  std::string MusicId;
  bool IsLoop = false;
  bool IsInnerCut = false;
};
VDR_JSON_NAMED(MusicInfo, (MusicNode, "MusicNode"), (MusicId, "MusicId"), (IsLoop, "IsLoop"), (IsInnerCut, "IsInnerCut"))

struct MusicTask {
  int64_t MusicType = 0;  // 1 several periods, else one
  std::vector<MusicInfo> MusicInfos;
};
VDR_JSON_NAMED(MusicTask, (MusicType, "MusicType"), (MusicInfos, "MusicInfos"))

struct SwitchInfo {
  int64_t SceneIndex = 0;
  int64_t SwitchIndex = 0;
  bool SwitchState = false;
};
VDR_JSON_NAMED(SwitchInfo, (SceneIndex, "SceneIndex"), (SwitchIndex, "SwitchIndex"), (SwitchState, "SwitchState"))

struct SwitchTask {
  int64_t SwitchType = 0;  // 1 single switches, else one scene
  std::vector<SwitchInfo> SwitchInfos;
};
VDR_JSON_NAMED(SwitchTask, (SwitchType, "SwitchType"), (SwitchInfos, "SwitchInfos"))

struct SmartTaskConfig {
  std::string FlowID;  // "开单", "起钟", "下钟", "全部下钟", or goods id + "-起钟" / "-下钟"
  std::string FlowName;
  bool IsAll = false;
  std::vector<TaskSmartList> AddressInfos;
  MusicTask Music;
  SwitchTask Switch;
  bool MusicAvailable = false;
  bool SwitchAvailable = false;
};
VDR_JSON_NAMED(SmartTaskConfig, (FlowID, "flowID"), (FlowName, "flowName"), (IsAll, "isAll"),
               (AddressInfos, "addressInfos"), (Music, "musicTask"), (Switch, "switchTask"),
               (MusicAvailable, "musicAvailable"), (SwitchAvailable, "switchAvailable"))

struct FlowConfig {
  std::string FlowID;
  std::string FlowName;
  bool MusicAvailable = false;
  bool SwitchAvailable = false;
  MusicTask Music;
  SwitchTask Switch;
};

struct AddressSmartTaskConfigDTO {
  int64_t Address = 0;
  std::string RoomId;
  std::vector<FlowConfig> FlowConfigs;  // in the cloud's order
};

inline NoDestroy<concurrent::ConcurrentMap<std::string, SmartTaskBaseMusic>> SmartTaskBaseMusicMapHolder;
inline concurrent::ConcurrentMap<std::string, SmartTaskBaseMusic>& SmartTaskBaseMusicMap = *SmartTaskBaseMusicMapHolder;
inline NoDestroy<concurrent::ConcurrentMap<int64_t, AddressSmartTaskConfigDTO>> AddressSmartTaskConfigMapHolder;
inline concurrent::ConcurrentMap<int64_t, AddressSmartTaskConfigDTO>& AddressSmartTaskConfigMap = *AddressSmartTaskConfigMapHolder;
void InitSmartTaskBaseMusic();
std::vector<SmartTaskBaseMusic> GetAllTaskBaseMusics();  // by MusicIndex, ascending
std::optional<SmartTaskBaseMusic> GetSmartTaskBaseMusicByMusicId(const std::string& musicId);
void InitSmartTaskConfig();
// Regroups the cloud's flows per registered terminal (terminals without a flow get none).
std::vector<AddressSmartTaskConfigDTO> changeStruct(const std::vector<SmartTaskConfig>& flows);
std::optional<AddressSmartTaskConfigDTO> GetSmartTaskConfigByAddress(int64_t address);

}  // namespace vdr::data
