// The bluetooth speaker settings per terminal (on or off, music signal source, paired
// speaker MAC): list, candidates, delete, bind and save. A save or delete goes to the
// cloud's hardware configuration service first; only once it accepted are the terminals
// told and data::BluetoothModuleConfigMap changed. Errors are the cloud's, unchanged, or
// (each before any cloud call):
//   "检测参数存在错误！"            a setting for an address outside 1-255;
//   "mac地址格式无效：%s"           a MAC without exactly six ":"-separated parts;
//   "错误的mac地址：%s"             a part that is not hexadecimal or above FF (the pairing
//                                  frame keeps one byte per part, so saved and paired
//                                  speaker would differ);
//   "蓝牙音箱配置的设备:%d 不存在！"  delete or bind of a setting that is not held.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qellib/common/jsonx/record.h"
#include "qellib/common/result/result.h"
#include "vodaderav/data/peripherals.h"

namespace vdr::work {

struct BluetoothModuleConfigDTO {
  int64_t Address = 0;
  bool Enable = false;
  int64_t SignalSource = 0;
  std::string Mac;
  std::string RoomID;
  std::string RoomShowID;
};
VDR_JSON_NAMED(BluetoothModuleConfigDTO, (Address, "address"), (Enable, "enable"), (SignalSource, "signalSource"),
               (Mac, "mac"), (RoomID, "roomID"), (RoomShowID, "roomShowID"))
using BluetoothModuleConfigDTOs = std::vector<BluetoothModuleConfigDTO>;  // sorted by Address

// A candidate row: a registered terminal and the MAC paired with it ("" when none).
struct BluetoothModulemart {
  int64_t Address = 0;
  std::string RoomShowID;
  std::string BindMac;
};
VDR_JSON_NAMED(BluetoothModulemart, (Address, "address"), (RoomShowID, "roomShowID"), (BindMac, "bindMac"))

// Every setting for an empty query; else those of the terminal at that address and of the
// terminal of the room with that show id. Sorted by address.
BluetoothModuleConfigDTOs GetBluetoothModuleConfigDTOs(const std::string& queryValue);
std::vector<BluetoothModulemart> GetAllBluetoothModuleConfigSmarts();
// Deletes in the cloud, forgets the setting and switches the speaker module off; a setting
// held for address 0 or outside 1-255 is forgotten with nothing sent.
Status DeleteBluetoothModuleConfig(int64_t address);
// Sends the pairing with the held MAC again, nothing else; an address outside 1-255 (0 would
// reach every terminal) is refused with "检测参数存在错误！" and nothing is sent.
Status BindBluetoothModuleConfig(int64_t address);
// Saves the one setting; then, each after Sync.FrameInterval: on/off, signal source,
// pairing; the setting replaces the held one.
Status SaveBluetoothModuleConfig(const data::BluetoothModuleConfig& config);

}  // namespace vdr::work
