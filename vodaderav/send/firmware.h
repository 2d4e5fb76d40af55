// Records of the firmware transfers: the progress callback, the transfer kinds and the
// pure block builder the senders use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "vodaderav/send/frames.h"

namespace vdr::send {

// Called once per block after it was written, in a task of its own:
// (block index from 0, number of blocks, transfer kind).
using FirmwareProgressCall = std::function<void(int64_t, int64_t, int64_t)>;

// Transfer kinds, as passed to the callback.
enum FirmwareKind : int64_t {
  kFirmwareMain = 0,          // 0x1A
  kFirmwareModule = 1,        // 0x1C
  kFirmwareConfig = 2,        // 0x1D
  kFirmwareModuleByAddr = 3,  // 0x1E
  kFirmwareNewModule = 4,     // 0x18, module header
  kFirmwareNewConfig = 5,     // 0x18, configuration header
};

inline constexpr std::size_t kFirmwareBlockSize = 1024;

// Number of 1024-byte blocks of an image (the last one may be short).
std::size_t FirmwareBlockCount(std::size_t image_size);

// Most blocks a kind can number without its block index repeating: 256 for the module
// firmware (one-byte index), 65536 for the others.
std::size_t FirmwareMaxBlocks(int64_t kind);

// Why an image of `size` bytes cannot be sent to `address` as `kind`, in the senders' own
// texts: "设备:%d 升级文件为空，不发送" (no block) or "设备:%d 升级文件共%d块，超过块序号可表示的%d块，不发送"
// (more blocks than FirmwareMaxBlocks); "" when it can.
std::string FirmwareRefusal(uint8_t address, int64_t kind, std::size_t size);

// The frames of block `index` of `image` for `kind`; `param` is the module type (0x1C),
// configuration type (0x1D), module address (0x1E) or module index (0x18). The length
// fields are filled in; for 0x18 the CRC-16 closes the message.
Frames BuildFirmwareBlock(int64_t kind, std::span<const uint8_t> image, std::size_t index, uint8_t param);

}  // namespace vdr::send
