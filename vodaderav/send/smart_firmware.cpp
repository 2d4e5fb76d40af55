// Firmware, module firmware and configuration-resource transfers, and the short commands
// that begin and end them. Everything here is written directly to the channel, frame by
// frame with the frame pause, never through the send queues: a transfer is paced by time.
#include <chrono>

#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/tools/pool/pool.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/protocol/commands.h"

namespace vdr::send {

namespace cmd = protocol::cmd;
namespace {

struct BlockHeader {
  uint8_t command;
  std::size_t header_bytes;
  bool crc;
};

BlockHeader HeaderOf(int64_t kind) {
  switch (kind) {
    case kFirmwareMain: return {cmd::kFirmwareMainData, 3, false};
    case kFirmwareModule: return {cmd::kFirmwareModuleData, 8, false};
    case kFirmwareConfig: return {cmd::kFirmwareConfigData, 10, false};
    case kFirmwareModuleByAddr: return {cmd::kFirmwareModuleByAddrData, 11, false};
    default: return {cmd::kFirmwareData, 14, true};
  }
}

// The by-address and the plain firmware data carry the image's last byte, which an empty image does not have.
bool NeedsLastByte(int64_t kind) { return kind >= kFirmwareModuleByAddr; }

void PutBE(Bytes& b, std::size_t at, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
}

// Checks that the image can be numbered by the kind's fields; logs and refuses otherwise.
bool Transferable(uint8_t address, int64_t kind, std::size_t size) {
  const std::string refusal = FirmwareRefusal(address, kind, size);
  if (refusal.empty()) return true;
  // An empty image has nothing to send; only the formats with the image's last byte, which
  // cannot even build a header, say so.
  if (size > 0 || NeedsLastByte(kind)) qellog::Error(refusal);
  return false;
}

void SendBlocks(UsbCanSend& s, int64_t kind, std::span<const uint8_t> image, uint8_t param, int64_t delay_ms,
                const FirmwareProgressCall& call) {
  if (!s.Mode || !Transferable(s.Mode->Address, kind, image.size())) return;
  const std::size_t blocks = FirmwareBlockCount(image.size());
  for (std::size_t i = 0; i < blocks; ++i) {
    framesBatchSend(*s.Mode, BuildFirmwareBlock(kind, image, i, param));
    if (call) {
      const auto index = static_cast<int64_t>(i), total = static_cast<int64_t>(blocks);
      // Refused only once the pool is closed at shut-down, when progress no longer matters.
      (void)pool::Submit([call, index, total, kind] { call(index, total, kind); });
    }
    clock::Sleep(std::chrono::milliseconds(std::max<int64_t>(delay_ms, 0)));
  }
}

}  // namespace

std::size_t FirmwareBlockCount(std::size_t image_size) {
  return (image_size + kFirmwareBlockSize - 1) / kFirmwareBlockSize;
}

std::size_t FirmwareMaxBlocks(int64_t kind) {
  switch (kind) {
    case kFirmwareModule: return 0x100;  // one-byte block index
    case kFirmwareMain: return 0xFFFF;   // the block count announced by 55 05 has 16 bits
    default: return 0x10000;             // two-byte block index
  }
}

std::string FirmwareRefusal(uint8_t address, int64_t kind, std::size_t size) {
  const std::size_t blocks = FirmwareBlockCount(size);
  if (blocks == 0) return gofmt::Sprintf("设备:%d 升级文件为空，不发送", address);
  // A repeating block index would make the terminal write later blocks over earlier ones.
  if (blocks > FirmwareMaxBlocks(kind))
    return gofmt::Sprintf("设备:%d 升级文件共%d块，超过块序号可表示的%d块，不发送", address, blocks,
                          FirmwareMaxBlocks(kind));
  return {};
}

Frames BuildFirmwareBlock(int64_t kind, std::span<const uint8_t> image, std::size_t index, uint8_t param) {
  const BlockHeader h = HeaderOf(kind);
  const std::size_t from = index * kFirmwareBlockSize;
  const std::size_t count = from < image.size() ? std::min(kFirmwareBlockSize, image.size() - from) : 0;
  const uint8_t last = image.empty() ? 0 : image.back();
  const std::size_t total = h.header_bytes + count + (h.crc ? 2 : 0);

  Bytes b(h.header_bytes, 0);
  b[0] = h.command;
  switch (kind) {
    case kFirmwareMain:
      PutBE(b, 1, total, 2);
      break;
    case kFirmwareModule:
      PutBE(b, 1, total, 2);
      b[3] = param;
      PutBE(b, 4, image.size() & 0xFFFF, 2);  // low 16 bits of the image length
      b[6] = static_cast<uint8_t>(index);
      break;
    case kFirmwareConfig:
      PutBE(b, 1, total, 2);
      b[3] = param;
      PutBE(b, 4, image.size(), 4);
      PutBE(b, 8, index, 2);
      break;
    case kFirmwareModuleByAddr:
      PutBE(b, 1, total, 2);
      b[3] = param;
      b[4] = last;
      PutBE(b, 5, image.size(), 4);
      PutBE(b, 9, index, 2);
      break;
    default: {
      const bool module = kind == kFirmwareNewModule;
      b[1] = module ? 0xAA : 0xDD;
      b[2] = module ? 0x55 : 0x66;
      b[3] = module ? 0xBB : 0xCC;
      PutBE(b, 4, total, 2);  // the two CRC bytes included
      b[6] = param;
      b[7] = last;
      PutBE(b, 8, image.size(), 4);
      PutBE(b, 12, index, 2);
    }
  }
  MessageBuilder m;
  m.Raw(b).Raw(image.subspan(from, count));
  if (h.crc) m.CRC16();
  return m.Finish().frames;
}

void UsbCanSend::SendSendFirmwareData(std::span<const uint8_t> image, int64_t pvDelay, FirmwareProgressCall call) {
  SendBlocks(*this, kFirmwareMain, image, 0, pvDelay, call);
}

void UsbCanSend::SendModuleFirmware(std::span<const uint8_t> image, uint8_t module_type, int64_t pvDelay,
                                    FirmwareProgressCall call) {
  SendBlocks(*this, kFirmwareModule, image, module_type, pvDelay, call);
}

void UsbCanSend::SendConfigUpdate(std::span<const uint8_t> image, uint8_t config_type, int64_t pvDelay,
                                  FirmwareProgressCall call) {
  SendBlocks(*this, kFirmwareConfig, image, config_type, pvDelay, call);
}

void UsbCanSend::SendModuleFirmwareV2(std::span<const uint8_t> image, uint8_t module_addr, int64_t pvDelay,
                                      FirmwareProgressCall call) {
  SendBlocks(*this, kFirmwareModuleByAddr, image, module_addr, pvDelay, call);
}

void UsbCanSend::NewUpgradeType(std::span<const uint8_t> image, int64_t upgradeType, uint8_t moduleIndex,
                                int64_t pvDelay, FirmwareProgressCall call) {
  SendBlocks(*this, upgradeType == 0 ? kFirmwareNewModule : kFirmwareNewConfig, image, moduleIndex, pvDelay, call);
}

void UsbCanSend::SendBeginDistributes(int64_t block_count) {
  if (!Mode) return;
  const auto n = static_cast<uint16_t>(block_count);
  framesSingleSend(*Mode, {cmd::kFirmwareDistribute, 0x05, 0x00, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 0, 0, 0});
}

void UsbCanSend::SendEndDistributes() {
  if (Mode) framesSingleSend(*Mode, {cmd::kFirmwareDistribute, 0x03, 0x01, 0, 0, 0, 0, 0});
}

void UsbCanSend::EnableNewUpgradeType(bool isStart) {
  if (!Mode) return;
  TransmitData f{cmd::kFirmwareData, 0x55, 0xAA, 0xCC, 0x08, static_cast<uint8_t>(isStart ? 1 : 0), 0, 0};
  const uint16_t crc = checkSumCRC16(std::span<const uint8_t>(f.data(), 6));
  f[6] = static_cast<uint8_t>(crc >> 8);
  f[7] = static_cast<uint8_t>(crc);
  framesSingleSend(*Mode, f);
  qellog::Infof(isStart ? "设备:%d 进入新升级模式 [%X]" : "设备:%d 退出新升级模式 [%X]", Mode->Address,
                Bytes(f.begin(), f.end()));
}

void UsbCanSend::SendBeginUpdateModuleFirmware(uint8_t module_type) {
  if (Mode) framesSingleSend(*Mode, {cmd::kModuleUpgrade, 0x08, module_type, 0x00, 0x00, 0xFD, 0xFE, 0xFF});
}

void UsbCanSend::SendStartModuleUpgrade(uint8_t module_index) {
  if (!Mode) return;
  const TransmitData f{cmd::kStartModuleUpgrade, 0x08, module_index, 0, 0, 0, 0, 0};
  framesSingleSend(*Mode, f);
  qellog::Infof("设备:%d 模块:%d开始启动升级 [%s]", Mode->Address, module_index, framesHexShow(f));
}

}  // namespace vdr::send
