// Delayed terminal tasks on the process-wide one-hour timing wheel, each under a text key
// (addresses in decimal, without leading zeros): a second request while a unique key is
// pending is refused, so repeated requests coalesce into one run that reads the settings
// current when it fires. A refusal is written as one Info line with the wheel's text
// ("此任务<key>不能重复加入", "该slots中已存在key为<key>的任务"); the caller learns
// nothing. The job runs later in a task of its own and takes no terminal lock; address 0
// stands for every terminal. Each entry's argument list is the address as one uint8_t
// (empty for the gather and the version check).
//
// | operation                                | key                                   | job                         |
// | TimedExecSendSmartConfig(a, d, unique)   | "SendSmartConfig" (no address)        | SettingDevice+SettingTemprature, HandleDoorCard, 1 s, HandleTIRC, 1 s, HandleSmartExternal, 1 s, HandleSwitchPanel |
// | TimedExecSendRoomLampConfig(a, d)        | "SendRoomLampConfig_<a>"              | HandleRoomLamp              |
// | TimedExecCenterConsoleShowModelIndexSet  | "SendConsoleShowModelIndexSet_<a>"    | CenterConsoleShowModelIndexSet |
// | TimedExecSmartTaskMusic(msg, info, d)    | "SmartTaskMusic_<a>_<consume>_<index>"| the music job               |
// | TimedExecSmartHuman(a, d)                | "SendSmartHuman_<a>"                  | HandleHuman                 |
// | TimedExecGatherSmartData(d)              | "SendGatherAllSmartData"              | GatherSmartData             |
// | TimedExecCheckLocalVersion(d, tea)       | "SendCheckLocalVersion"               | checkLocalVersion for all, a sync or upgrade waited out, then the tea marks when asked |
// | TimedExecSmartDoorCard(a, d)             | "SendSmartDoorCard_<a>"               | HandleDoorCard              |
// | TimedExecGetConfigData(a, d)             | "SendGetConfigData_<a>"               | 93 04 AA 55                 |
// | TimedExecSendCenterSwitchNameToSmart     | "SendCenterSwitchNameToSmart_<a>"     | HandleCenterSwitchName      |
// | TimedExecSendSmartVoice(a, d, unique)    | "SendSmartVoice_<a>" (always unique)  | voice template 26           |
// | TimedExecReboot(a, d)                    | "SendExecReboot_<a>"                  | 86 05 11 22 33              |
// Every entry is unique unless the table says otherwise. Callers pass 20 s for REST saves,
// 60 s after cache updates, 5 s for configuration requests, 3 s for resets, 2 s for voices.
#pragma once

#include <cstdint>
#include <string>

#include "qellib/common/clock/clock.h"
#include "qellib/tools/yaxslot/yaxslot.h"
#include "vodaderav/send/voice_records.h"
#include "vodaderav/work/rules/smart_operate.h"

namespace vdr::work {

// Schedules `job(params)` at now + delay under `key`; a refusal is logged at Info.
void addDelayTask(const std::string& key, clock::Duration delay, yaxslot::TaskFunc job, yaxslot::Params params,
                  bool unique);

// The music message of a multi-period music flow is the room task's ReceiveTaskMessage
// (smart_operate.h): which line of which bill it plays for.

void TimedExecSendSmartConfig(uint8_t address, clock::Duration delay, bool unique);
void TimedExecSendRoomLampConfig(uint8_t address, clock::Duration delay);
void TimedExecCenterConsoleShowModelIndexSet(uint8_t address, clock::Duration delay);
// When it fires: nothing at all when the bill line is gone (business::ReceiveBusiness::
// IsConsumeChanged, no worker); else the line "房间播放音乐任务【<key>】 <address>】,接待单:
// <receive>; 项目:<goods>" and SendExternalVoiceToDevice(info).
void TimedExecSmartTaskMusic(const ReceiveTaskMessage& message, const send::SmartVoiceInfo& info,
                             clock::Duration delay);
void TimedExecSmartHuman(uint8_t address, clock::Duration delay);
void TimedExecGatherSmartData(clock::Duration delay);
// A request refused because one is pending still passes its tea flag on: the pending check
// sends the marks when any request asked for them.
void TimedExecCheckLocalVersion(clock::Duration delay, bool IsNeedTeaAppraise);
void TimedExecSmartDoorCard(uint8_t address, clock::Duration delay);
void TimedExecGetConfigData(uint8_t address, clock::Duration delay);
void TimedExecSendCenterSwitchNameToSmart(uint8_t address, clock::Duration delay);
// Always unique, whatever `unique` says.
void TimedExecSendSmartVoice(uint8_t address, clock::Duration delay, bool unique);
void TimedExecReboot(uint8_t address, clock::Duration delay);

// The gather job: waits while a firmware upgrade runs, then holds the sync pause; per registered terminal a pause of 1 s, then the
// configuration request; the pause is released on every way out.
void GatherSmartData();

}  // namespace vdr::work
