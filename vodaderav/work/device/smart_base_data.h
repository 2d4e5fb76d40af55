// Configuration pushes: bring a terminal's whole configuration into line with the service's
// settings (base data, wireless bells, welcome title and clock, panel parameters, device
// compatibility, peripherals, console names and scenes, music list, room QR link).
//
// Every push reads the settings at the moment it reaches them and sends the commands of the
// command protocol one after another; a pause without a given length lasts
// Sync.FrameInterval milliseconds, read at each pause. Nothing is acknowledged or retried;
// a terminal that is unknown or whose channel is down gets nothing and the push ends
// normally. Address 0 stands for every terminal; where a setting is kept per terminal, the
// address-0 form walks the settings and addresses each terminal that has one. A settings
// address outside 1-255 is skipped with the line "设备地址[%d]无效，跳过" rather than
// wrapped onto another terminal.
//
// The pushes run in the caller's task and block it for their pauses; callers that hold a
// terminal exclusively do so around the call.
#pragma once

#include <cstdint>
#include <vector>

#include "vodaderav/service/rcc_call.h"
#include "vodaderav/events/records.h"
#include "vodaderav/send/usb_can_send.h"

namespace vdr::work {

// The data request of a terminal (command 151, reached through WorkContext): the kind is
// the KeyValue of the first element (a SelectCommand; else 0): 1 HandleAll, 2 HandleMainBase,
// 3 HandleExternal, 4 HandleCurrent, any other kind nothing. The address is held
// exclusively while it runs; address 0 takes the sync mode by compare-and-set, and when it
// is held nothing is pushed and the gate's text is logged.
void RequestSmartData(const events::InboundCommand& receiveCommand);

// --- composite pushes, by address ---------------------------------------------------------
// Everything, then the box "数据全部更新完成！" (10 s) on the terminal(s).
void HandleAll(uint8_t address);
// Rooms, goods (SendAllGoodsToDrive), time prices, calls, cards, music list, room QR link.
void HandleMainBase(uint8_t address);
// Compatibility, temperature sensor and every peripheral push, then the console's show
// index and scenes; after its line, nothing when the address does not resolve to a usable
// channel.
void HandleExternal(uint8_t address);
// Welcome title and date and time; without `logged`, their lines are left out.
void HandleCurrent(uint8_t address, bool logged = true);
// Screen-saver mode, backlight delay, box time, panel password (never logged).
void HandleSmartParameter(uint8_t address);
// Volume and backlight brightness.
void HandleSmartParameter1(uint8_t address);
// Wireless bell table.
void HandleRccCall(uint8_t address);
// Room QR link.
void HandleRoomQrCode(uint8_t address);

// --- pushes over the caller's sender --------------------------------------------------------
// A sender without a target (its terminal unknown or its channel down) gets nothing: the
// per-terminal pushes (human sensors, door card, infra-red, bluetooth) return at once rather
// than take the all-terminals form that a sender for address 0 takes.
void HandleSmartExternal(send::UsbCanSend& usbSend);
void HandleHuman(send::UsbCanSend& usbSend);
void HandleSwitchPanel(send::UsbCanSend& usbSend);
void HandleDoorCard(send::UsbCanSend& usbSend);
void HandleRoomLamp(send::UsbCanSend& usbSend);
void HandleTIRC(send::UsbCanSend& usbSend);
void HandleBluetoothModule(send::UsbCanSend& usbSend);
void HandleCenterSwitchName(send::UsbCanSend& usbSend);
void HandleSceneModel(send::UsbCanSend& usbSend);
void HandleSmartMusicList(send::UsbCanSend& usbSend);

// Tea, potions, services, then the sold-out marks of every tea item, a pause before each.
void SendAllGoodsToDrive(send::UsbCanSend& usbSend);

// --- steps ------------------------------------------------------------------------------------
// Binds the human-sensor switch groups of one terminal (address 0: nothing).
void bindGroupSwitch(send::UsbCanSend& usbSend);
// Clears one terminal's bells, then binds each registration in list order, a pause before
// each. A bell id that is not six hexadecimal characters (send::BellIdBytes) is logged
// ("设备[%s] - 铃地址[%s] 无效") and skipped.
void bindRccCall(uint8_t address, const std::vector<service::RccCall>& rccCalls);

// The pause between the commands of a push (Sync.FrameInterval, read now).
void FramePause();
// The pause between the categories of a data-version check (Sync.Interval, read now).
void IntervalPause();

}  // namespace vdr::work
