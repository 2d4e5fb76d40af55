// Firmware upgrades of one terminal from an uploaded file: the main firmware, a sub-module's
// firmware by module type, a configuration resource (background picture or font), module
// firmware by module address, and the new format (module or configuration) with its enable
// and disable frames.
//
// Each operation reads the whole stream, takes the upgrade mode from normal with the gate's
// compare-and-set (refused with the gate's text when any mode is held: two uploads cannot
// both run), reports progress and operator messages to the web console, drives the block
// senders of package send and gives the mode back exactly once on every way out. The
// transfer runs in the caller's task and sleeps there. The mode has a ceiling of twice the
// time the transfer takes at its pauses (the wait, every frame's frame delay, every
// block's delay, the fixed pauses) and a minute more: a transfer that hangs past it no
// longer stops the service.
//
// Refused before the mode changes, each logged at Info and returned as the error:
//   the read error ("设备:%d 固件文件接收错误:%s" and its siblings, see the .cpp);
//   an address outside 0-255: "设备:%d 地址无效，不升级";
//   an image the kind cannot number: the senders' texts (send::FirmwareRefusal), an empty
//   file included.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "qellib/common/jsonx/record.h"
#include "qellib/common/result/result.h"

namespace vdr::work {

// The largest wait after the announcement (seconds) and pause after each block
// (milliseconds) a terminal's upgrade needs; the routes refuse larger ones.
inline constexpr int64_t kMaxFirmwareWait = 60;
inline constexpr int64_t kMaxFirmwareDelay = 1000;

// Progress of one transfer as the console reads it (kinds: send::FirmwareKind).
struct FirmwareProgress {
  int64_t Index = 0;      // the transfer kind
  int64_t CurPos = 0;     // position in blocks
  int64_t TotalSize = 0;  // number of 1024-byte blocks
};
VDR_JSON_NAMED(FirmwareProgress, (Index, "index"), (CurPos, "curPos"), (TotalSize, "totalSize"))

// Publishes {"type":1,"content":<FirmwareProgress as JSON text>} on "usbcan/service/msg".
void PublishFirmwareProgress(int64_t index, int64_t curPos, int64_t totalSize);
// Starts PublishFirmwareProgress in a task of its own; the senders' progress callback
// (called with block index, block count, kind).
void progressBack(int64_t curPos, int64_t totalSize, int64_t index);

// A file read whole.
struct FirmwareFile {
  std::vector<uint8_t> Bytes;  // at most `limit` bytes are kept
  std::size_t Size = 0;        // bytes in the stream
  std::size_t Blocks = 0;      // Size / 1024, rounded up
};
// Reads the stream to its end, keeping at most `limit` bytes (the rest is counted, not
// kept). Error: "读取文件失败" when the stream fails other than at its end.
Result<FirmwareFile> readerFirmware(std::istream& file, std::size_t limit);

// Main firmware: pvPreWait seconds between the begin frame and the first block; pvDelay ms
// after every block. driveIndex < 0 lets the sender find the terminal's own channel.
Status SmartFirmwareUpgrade(std::istream& file, int64_t address, int64_t pvPreWait, int64_t pvDelay,
                            int64_t driveIndex, int64_t canNum);
Status SendUpdateModuleFirmware(std::istream& file, int64_t address, int64_t moduleType, int64_t pvDelay,
                                int64_t driveIndex, int64_t canNum);
Status SendUpdateConfig(std::istream& file, int64_t address, int64_t configType, int64_t pvDelay,
                        int64_t driveIndex, int64_t canNum);
Status SendUpdateModuleFirmwareV2(std::istream& file, int64_t address, int64_t moduleAddress, int64_t pvDelay,
                                  int64_t driveIndex, int64_t canNum);
// upgradeType 0: module firmware (kind 4); anything else: configuration resource (kind 5).
// The mode returns to normal after the 10 s pause that follows the blocks, before the
// disable frame.
Status SendUpdateV3(std::istream& file, int64_t address, int64_t moduleIndex, int64_t pvDelay, int64_t driveIndex,
                    int64_t canNum, int64_t upgradeType);

// The names in the log lines; "" for an unknown type.
std::string ModuleTypeName(int64_t moduleType);
std::string ConfigTypeName(int64_t configType);

}  // namespace vdr::work
