// Terminal presence and start-up preparation: keeps the registry's live fields current from
// what the terminals report about themselves, probes every terminal with its room's state,
// pushes the base-data categories whose checksums changed since the last push, and starts
// the configuration gathering when Sync.AutoSyn asks for it.
//
// The device-message handlers run under the sender's key lock (the inbound handler holds
// it); their pauses hold that terminal's other events back. Registry entries are changed
// whole (read-modify-write per key); an unregistered address changes nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "vodaderav/events/records.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/work/rules/smart_gate.h"

namespace vdr::work {

// A terminal below this firmware number is an old-version terminal.
inline constexpr int64_t kNewVersionNum = 2051;

// Whether Sync.AutoSyn is exactly "yes" or "all".
bool AutoSyncOn();

// --- device messages -------------------------------------------------------------------------
// protocol::cmd::kDetection: registered → online with the arrival channel; then, registered or not, the line
// "地址: %s 已连接 " and HandleCurrent. An answer to no probe of ours (one probe, one answer,
// within kProbeAnswerWindow) writes its line once per episode of its address (PeerEpisodeLog);
// within an episode a registered terminal gets HandleCurrent without its lines, an
// unregistered address, which HandleCurrent could not reach, nothing.
inline constexpr auto kProbeAnswerWindow = std::chrono::seconds(10);
void UpdateSmartListByAddress(uint8_t pvAddress, uint32_t pvDevInd, uint32_t pvCanIndex);
// kSerialNumber, kVersion, kTemperature: registered only, online with the arrival channel and the reported
// field; nothing logged or sent.
void UpdateSerialNumber(uint8_t pvAddress, uint32_t pvDevInd, uint32_t pvCanIndex, const std::string& serialNumber);
void UpdateSmartVersion(uint8_t pvAddress, uint32_t pvDevInd, uint32_t pvCanIndex, const std::string& version,
                        int64_t num);
void UpdateSmartTemperature(uint8_t pvAddress, uint32_t pvDevInd, uint32_t pvCanIndex,
                            const std::string& temperature);
// Any message of a registered terminal: online with the arrival channel (stored only when
// that changes). A terminal that falls silent stays online until its next probe.
void TerminalHeard(uint8_t address, uint32_t devIndex, uint32_t canIndex);
// kPowerOn: title and clock, board information 2 and 1; for a registered terminal with
// a room the probe and the tea marks; with automatic sync its configuration 5 s later.
void RecVersion(uint8_t address);
// kHeartBeat (configuration stored): "设备: [%d] 配置信息已更新成功 即将重启设备", then the soft reset at once.
void RecConfigUpdateResult(uint8_t address);

// --- probing and preparation ------------------------------------------------------------------
// The presence probe (20 04 code index) with the room's state; for a calling room with the
// room lamp on, after a pause, the lamp's call state. The address's next answer is then
// one that was asked for.
void AskSmartExistsAndSetRoomState(uint8_t address, const std::string& roomID, bool isOldVersion);
// 0: start-up preparation of every terminal; 1-255: one terminal again (REST refresh),
// which keeps the bell registration mode and the sync queue.
void WorkerFirstInit(int addr);
// Date and time to all, then every registered terminal marked offline and probed, 100 ms
// apart.
void RefAllSmartStats();
// A channel started once the start-up pass has begun probing (a gateway that connects or
// reconnects later): on a task of the general pool, the channel's terminals marked offline
// and probed, 50 ms apart, then "- - - - - - - - - -通道%d 设备在线检测 总数：%d- - - - - - - - - -".
// One pass per channel at a time; a start during its pass runs it once more after it.
// Before the start-up pass, nothing: that pass probes every terminal.
void ProbeChannel(int64_t channelID);

// --- data-version check and goods ----------------------------------------------------------------
// Pushes the changed base-data categories through the sender: rooms at once, then tea,
// potions, time prices, services, cards, calls, each after Sync.Interval. Holds the sync
// pause and the sync mode meanwhile. With kAfterUpgrade a firmware upgrade is waited out
// first and a sync held elsewhere pushes nothing (the gate's text logged, the file
// untouched); with kAfterAnyHold (the delayed check) a sync is waited out too, and the
// checksums are compared again once the mode is taken. An all-terminal sender rewrites the
// data-version file first; a one-terminal check leaves it for the others.
// Lines: "读取本地基础数据版本发生错误:" + error (nothing pushed), "保存本地基础数据版本发生错误:" +
// error (the pushes still run).
void checkLocalVersion(send::UsbCanSend& usbSend, RecModelHold::Wait wait = RecModelHold::kAfterUpgrade);

}  // namespace vdr::work
