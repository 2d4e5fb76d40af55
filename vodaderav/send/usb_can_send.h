// The command sender of one terminal address (0: all terminals).
//
// A caller makes one sender per operation with InitUsnSend and calls a few commands on it.
// Each command lays its bytes into 8-byte frames and hands the message on as one unit
// (transmit.h). A sender whose address did not resolve has no Mode: its commands return at
// once, send nothing and log nothing of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/tempfile/tempfile.h"
#include "qellib/common/result/result.h"
#include "vodaderav/send/batch_records.h"
#include "vodaderav/send/bluetooth.h"
#include "vodaderav/send/console.h"
#include "vodaderav/send/dialog_records.h"
#include "vodaderav/send/firmware.h"
#include "vodaderav/send/frames.h"
#include "vodaderav/send/screen_records.h"
#include "vodaderav/send/setup_records.h"
#include "vodaderav/send/transmit.h"
#include "vodaderav/send/voice_records.h"

namespace vdr::send {

class UsbCanSend {
 public:
  std::optional<TransmitMode> Mode;
  // False: the title and clock commands (ShowMainTitleMsg, NowDateTime) send as always but
  // write no line, for a repetition that the log tells of once an episode instead.
  bool Logged = true;

  uint8_t Address() const { return Mode ? Mode->Address : 0; }

  // Sections follow the command families; each names the file that holds it.

  // --- raw frames and building blocks (usb_can_send.cpp) --------------------------------
  // Operator text of blank-separated hexadecimal pairs; each 8 bytes go out as one item.
  void FramesTransmit(std::string_view text);

  // --- dialogs (dialogs.cpp) ------------------------------------------------------------
  void ReminderBoxToDevice(const TReminderBox& box);
  void CommitSuccessBox();
  void ReminderSelectBoxToDevice(const TReminderSelectBox& box);
  void SendNumberBox(uint8_t kind);
  void SendSelectWorker(const std::vector<std::string>& workers);

  // --- information screens (screens.cpp) ------------------------------------------------
  void DisplayPriorQueueWorkerToDevice(const std::vector<DisplayPriorQueueWorker>& list);
  void DisplayFreeWorkerToDevice(const std::vector<DisplayFreeWorker>& list);
  void DisplayConsumeInfoToDevice(const std::vector<DisplayConsumeInfo>& list);
  void DisplayHandBrand(const std::vector<DisplayHandBrandInfo>& list);
  void DisplayConsumeTeaInfoToDevice(const std::vector<DisplayConsumeTeaInfo>& list);
  void DisplayDestineInfoToDevice(const std::vector<DisplayDestineInfo>& list);
  void SendFiveEqualDivisionTable(const FiveEqualDivisionTable& table);
  void WorkerConsumeInfoToDevice(const WorkerClockInfo& info, uint8_t code);
  void DisplayBringingTea(const std::vector<DisplayConsumeTeaInfo>& list);
  void DisplayCustomInfoToDevice(const std::vector<DisplayCustom>& list);
  void QrCodeToDevice(uint8_t kind, std::string_view content, std::string_view title);
  void CardEnableToDevice(const TCardEnable& e);
  void WorkerConsumeTitleToDevice(const WorkerClockTitle& t);
  void SendSufaceToDevice(uint8_t page);

  // --- device set-up (setup_commands.cpp) -----------------------------------------------
  void TestExistDevice(uint8_t state, uint8_t room_index);
  void NowDateTime();
  void SendWeatherDataToDevice(uint8_t info, uint8_t value);
  void AskBoardInfo(uint8_t kind);
  void ModifyParameter(uint8_t kind, std::string_view value);
  void SendSoftReset();
  void SendHeartBeat(uint8_t info, uint8_t value);
  void SmartModuleStateRead();
  void SendrRefreshModuleStatus();
  void SendBaudrateRest();
  void ShowMainTitleMsg(std::string_view text, uint8_t kind);
  void SendShowVeriCode(std::string_view text);
  void SendScreenSaverMode(uint8_t mode);
  void SendGetConfigData();
  void SendHumanEnable(bool on);
  void SetDelayTime(uint8_t delay);
  void SendHuman2Enable(bool on);
  void SetDelayTime2(uint8_t delay);
  void SetSwitchDelayTime(int64_t group, int64_t seconds);
  void SettingDevice(bool relay_on_modbus, bool room_lamp_on_modbus, bool new_device_version);
  void SettingTemprature(bool ntc_on);
  void SendHuman(const THumanEnable& h);
  void SetGroupSwitch(int64_t group, bool clear, const std::array<int64_t, 8>& switches);
  void SendExternalEnable(const TExternalEnable& e);

  // --- reply commands: voice, room lamp, console (reply_commands.cpp) -------------------
  void SoundToDevice(const Voice& voice);
  void SendExternalVoiceToDevice(const SmartVoiceInfo& info);
  void ControlRoomLamp(int64_t room_state);
  void CenterConsoleModeSwitch(uint8_t scene);
  void CenterConsoleReadCurModeIndex();
  void CenterConsoleSingle(uint8_t switch_no, uint8_t state);
  void CenterConsoleRead();

  // --- smart control and the other composite reply parts (batch.cpp) --------------------
  void TransmitSmartControl(const SmartControlCmd* cmd);
  void TransmitCustomTitleToDevice(std::string_view title);

  // --- voice prompts and music (voice.cpp) ----------------------------------------------
  // 63 08, packed job number, minutes, sound type, slot; then a pause of 1 s.
  void SendHastenClockToDevice(const HastenClock& h);
  void SendMusicListToDevice(const std::vector<std::string>& names);
  void SendExternalVolumeToDevice(uint8_t volume);

  // --- base-data pushes, bytes from package data's blocks (base_data_push.cpp) ----------
  void TransmitTeaToDevice();
  void TransmitPotionToDevice();
  void TransmitServiceToDevice();
  void TransmitGoodsTimePriceToDevice();
  void TransmitCardToDevice();
  void CallToDevice();
  void RoomToDevice();
  void TransmitTeaAppraiseToDevice(bool sendAll);
  void SendRoomStateToDevice(const std::vector<uint8_t>& roomStates);
  void TransmitRecListVersion(const tempfile::RecListVersion& pvVersion);
  // Steps of the pushes: the marker frames (kind 0, 1, 2, 3 or 55), one goods panel body,
  // the time-price and card bodies, one tea sold-out frame.
  void sendBeginBaseData(uint8_t pvType);
  void sendEndBaseData(uint8_t pvType);
  void goodsItemToDevice(int pvType);
  void goodsTimePriceToDevice();
  void smartCardToDevice();
  void sendTeaAppraise(int64_t CategoryIndex, int64_t DetailIndex, bool IsSoldOut);

  // --- dimming, console scenes, room lamp, switch panel (console_commands.cpp) ----------
  void SetBrightness(uint8_t channel, uint8_t level);
  void SetBrightName(uint8_t channel, std::string_view name);
  void SetBrightnessGradient(const BrightGradientSet& g);
  void CenterConsoleStateModelSet(const CenterConsoleModelSet& m);
  void CenterConsoleEnableModelSet(const CenterConsoleModelSet& m);
  void CenterConsoleNameSet(const CenterConsoleModelSet& m);
  // Scene-panel enable and home-page scenes from the record "room-state-work"; 50 ms apart.
  void CenterConsoleShowModelIndexSet();
  void SettingRoomLamp(uint8_t state, std::string_view colour1, std::string_view colour2, bool flash);
  void SendSwitchPanelEnable(bool enable);
  void SendSwitchPanelConfig(int64_t switch_no, int64_t control_type, int64_t value);

  // --- call bells, door and door cards: the whole door family (bell_door_commands.cpp) --
  void ClearRCCallSetting();
  void SettingDeviceAddr(const std::array<uint8_t, 3>& addr, uint8_t loc);
  void EnableAddrImportMode();
  void SetDoorState(uint8_t pvState);
  void SetDoorSound(uint8_t pvInterval, uint8_t pvTimes);
  void SendDoorCardEnable(bool pvEnable);
  void SetDoorCardSwitch(uint8_t pvSwitchIndex, bool pvGet);

  // --- firmware transfer, written directly, never queued (smart_firmware.cpp) -----------
  // Each block is written frame by frame with the frame pause, then the callback is started
  // in a task of its own, then `pvDelay` ms pass.
  void SendSendFirmwareData(std::span<const uint8_t> image, int64_t pvDelay, FirmwareProgressCall call);
  void SendModuleFirmware(std::span<const uint8_t> image, uint8_t module_type, int64_t pvDelay,
                          FirmwareProgressCall call);
  void SendConfigUpdate(std::span<const uint8_t> image, uint8_t config_type, int64_t pvDelay,
                        FirmwareProgressCall call);
  void SendModuleFirmwareV2(std::span<const uint8_t> image, uint8_t module_addr, int64_t pvDelay,
                            FirmwareProgressCall call);
  // upgradeType 0: module header; anything else: configuration header.
  void NewUpgradeType(std::span<const uint8_t> image, int64_t upgradeType, uint8_t moduleIndex, int64_t pvDelay,
                      FirmwareProgressCall call);
  void SendBeginDistributes(int64_t block_count);
  void SendEndDistributes();
  void EnableNewUpgradeType(bool isStart);
  void SendBeginUpdateModuleFirmware(uint8_t module_type);
  void SendStartModuleUpgrade(uint8_t module_index);

  // --- infra-red remote (irc_code.cpp) and bluetooth speaker (bluetooth_module.cpp) -----
  void SendTIRCEnable(bool pvEnable);
  void SendSettingCode(int64_t pvCode);
  void SendBluetoothModuleEnable(bool pvEnable);
  void SendBluetoothModuleCtrlState(int64_t state);
  // The nine-byte pairing message, both frames as one queue item.
  void SendBluetoothModuleConnWithMac(std::string_view macStr);
  void SendBluetoothModuleVoiceCtl(const BluetoothModuleVoiceCtl& bmc);

  // --- building blocks for command methods (usb_can_send.cpp) ---------------------------
  // A single-frame command: the bytes, then zeros.
  void SendSingle(std::initializer_list<uint8_t> bytes);
  void SendSingle(const TransmitData& frame);
  // A built message with the short (one byte) or long (16-bit) length header.
  void SendShort(MessageBuilder& m);
  void SendLong(MessageBuilder& m);
  // A message whose byte 1 the command fills itself; its frames go out as one item.
  void SendAsIs(MessageBuilder& m);
};

// A sender for the terminal at `address` (0: all terminals), resolved through the terminal
// registry. Resolution failures are logged and give a sender without Mode.
UsbCanSend InitUsnSend(uint8_t address);
// A sender for the one channel with that device and channel index; a negative device index
// resolves `address` through the registry instead. Frames carry `address`.
UsbCanSend InitUsnSend(uint8_t address, int64_t dev_index, int64_t can_index);
// The same as InitUsnSend(address), for callers that refuse a send that would go nowhere:
// the resolution's text ("星澜台 地址%s 的设备未注册 ", ...) instead of a sender without Mode.
Result<UsbCanSend> InitUsnSendChecked(uint8_t address);
// The same as InitUsnSend(address, dev_index, can_index), with the resolution's text
// ("CAN :%d  通道：%d 找不到CAN信息，…", ...) instead of a sender without Mode.
Result<UsbCanSend> InitUsnSendChecked(uint8_t address, int64_t dev_index, int64_t can_index);

// The answer to a terminal's baud-rate check (inbound command cmd::kBaudrateCheck).
void BaudrateRest(uint8_t address);

// Sends a composite reply in its fixed order with its pauses; blocks for the pauses.
void TransmitBatchMessage(const SynBatchMessage* msg);
// Sends one smart-task step.
void TransmitBatchSmartTaskMessage(const BatchSmartTaskMessage* msg);

}  // namespace vdr::send
