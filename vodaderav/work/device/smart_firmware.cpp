/*
 * Sends an uploaded image to one terminal in one of several formats. Each public upgrade function
 * fills a Transfer with its kind, pauses, log texts and sending steps, and Run carries it out in a
 * fixed order: read the file, refuse bad input, take the upgrade mode, set its ceiling, send.
 * Progress and operator messages go through pool tasks, so the transfer does not wait for them to
 * be published. The steps report no result, so success means that they ran to their end, not that
 * the terminal confirmed the image.
 */
#include "vodaderav/work/device/smart_firmware.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <span>

#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/jsonx/jsonx.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/tools/pool/pool.h"
#include "vodaderav/data/local/config.h"
#include "vodaderav/events/events.h"
#include "vodaderav/events/local_topic.h"
#include "vodaderav/send/firmware.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/work/rules/smart_gate.h"

namespace vdr::work {
namespace {

// Operator messages run beside the transfer, as the console expects them.
void OperatorMessage(std::string text) {
  // Refused only once the pool is closed at shut-down, when nobody reads the console.
  (void)pool::Submit([text = std::move(text)] { events::PublishAndPrintLog(0, text); });
}

// What one operation does inside the common frame.
struct Transfer {
  // Kept at full width so that Run can refuse a value outside one byte; narrowed earlier, 256
  // would turn into terminal 0.
  int64_t address = 0;
  int64_t kind = 0;
  // The pauses the transfer takes: the wait before the data, the pause after each block
  // and the fixed ones.
  std::chrono::seconds preWait{0};
  // Used only to compute the ceiling. The steps pass their own delay to the sender, so both must
  // come from the same argument.
  std::chrono::milliseconds blockDelay{0};
  std::chrono::milliseconds fixedPauses{0};
  // Both text makers are called inside Run, before the mode is taken.
  std::function<std::string(const std::string&)> readError;  // read-error line from the error
  std::function<std::string(std::size_t)> received;           // received line from the size in kb
  // The format's steps, given the sender and the image; may give the mode back early.
  std::function<void(send::UsbCanSend&, std::span<const uint8_t>, RecModelHold&)> steps;
};

// Twice what the transfer takes at its pauses, and a minute more; each pause counted at most
// at its bound.
clock::Duration Ceiling(const Transfer& t, std::span<const uint8_t> image, std::size_t blocks) {
  using std::chrono::milliseconds, std::chrono::seconds;
  // The first block is built only to count its frames, and that count is used for every block.
  const auto frames = static_cast<int64_t>(send::BuildFirmwareBlock(t.kind, image, 0, 0).size());
  // The configured frame delay is held between 1 ms and its maximum, so a zero setting still
  // counts as some time per frame.
  const int64_t frameDelay = std::clamp<int64_t>(local::Config()->UsbCan.FrameDelay, 1, local::kMaxFrameDelay);
  const milliseconds perBlock =
      frames * milliseconds(frameDelay) + std::min(t.blockDelay, milliseconds(kMaxFirmwareDelay));
  const clock::Duration takes =
      std::min(t.preWait, seconds(kMaxFirmwareWait)) + static_cast<int64_t>(blocks) * perBlock + t.fixedPauses;
  // With 8 frames a block, a frame delay of 2 ms and a block delay of 10 ms, a block takes 26 ms.
  // 100 blocks after a wait of 10 s take 12.6 s, so the ceiling is 25.2 s plus 60 s, or 85.2 s.
  return 2 * takes + std::chrono::minutes(1);
}

// Logs and returns the same text, so the log and the caller agree on the reason.
Status Refuse(const std::string& text) {
  qellog::Info(text);
  return Error(text);
}

Status Run(std::istream& file, int64_t driveIndex, int64_t canNum, const Transfer& t) {
  // The limit is the largest image this kind can number, so a huge upload does not fill memory.
  auto read = readerFirmware(file, send::FirmwareMaxBlocks(t.kind) * send::kFirmwareBlockSize);
  if (!read.ok()) return Refuse(t.readError(read.ErrorText()));
  const FirmwareFile& f = read.value();
  qellog::Info(t.received(f.Blocks));

  // Refused before the mode changes: a transfer that could send nothing useful would still
  // stop the whole service and then report success.
  if (t.address < 0 || t.address > 255) return Refuse(gofmt::Sprintf("设备:%d 地址无效，不升级", t.address));
  // The cast keeps the value because the range was checked just above.
  const auto address = static_cast<uint8_t>(t.address);
  // Passes the counted size and not the kept bytes: an oversized file was cut at the limit, and
  // its kept part alone would look acceptable.
  if (auto why = send::FirmwareRefusal(address, t.kind, f.Size); !why.empty()) return Refuse(why);

  // The hold lives until Run returns, so every exit below gives the mode back unless the steps
  // released it earlier.
  RecModelHold mode(kRecModelUpgrade);
  if (!mode.Held()) return Refuse(mode.Reason());
  // Set before the first frame goes out, so the whole transfer runs under the ceiling.
  mode.Ceiling(Ceiling(t, f.Bytes, f.Blocks));
  const auto blocks = static_cast<int64_t>(f.Blocks);
  progressBack(0, blocks, t.kind);
  auto sender = send::InitUsnSend(address, driveIndex, canNum);
  t.steps(sender, f.Bytes, mode);
  // The senders report block indexes, so this closing call puts the position at the total: 40 of
  // 40 for 40 blocks.
  progressBack(blocks, blocks, t.kind);
  return Status::Ok();
}

// Reorders the arguments: a sender's call (3, 40, kind) becomes PublishFirmwareProgress(kind, 3,
// 40).
send::FirmwareProgressCall Progress() {
  // The senders call (block index, block count, kind) and already run it in a task of its own.
  return [](int64_t i, int64_t n, int64_t kind) { PublishFirmwareProgress(kind, i, n); };
}

}  // namespace

// The record is encoded to text first and travels as a string inside the outer message. An
// encoding exception is logged and that one update dropped, so it cannot break off a transfer.
void PublishFirmwareProgress(int64_t index, int64_t curPos, int64_t totalSize) {
  std::string content;
  try {
    content = jsonx::Dump(jsonx::Encode(FirmwareProgress{index, curPos, totalSize}));
  } catch (const std::exception& e) {
    qellog::Errorf("发送升级滚动条消息发生错误:%s", std::string(e.what()));
    return;
  }
  events::PublishLocal(events::kUsbCanMsgTopic, events::UsbCanMsgText(1, content));
}

// Takes the kind last, while PublishFirmwareProgress takes it first. The values are captured by
// copy because the task may run after this call has returned.
void progressBack(int64_t curPos, int64_t totalSize, int64_t index) {
  (void)pool::Submit([=] { PublishFirmwareProgress(index, curPos, totalSize); });
}

// With a limit of 20000, a stream of 40000 bytes is read as 16384, 16384 and 7232. The first two
// reads keep 16384 and 3616 bytes and the last keeps none, while Size reaches 40000 and Blocks 40.
Result<FirmwareFile> readerFirmware(std::istream& file, std::size_t limit) {
  FirmwareFile out;
  char buf[16 * 1024];
  while (file) {
    file.read(buf, sizeof buf);
    // A short last read sets the fail and end bits but still delivers bytes, so gcount is used
    // whatever the stream's state.
    const auto got = static_cast<std::size_t>(file.gcount());
    if (out.Bytes.size() < limit) {
      const std::size_t keep = std::min(got, limit - out.Bytes.size());
      out.Bytes.insert(out.Bytes.end(), buf, buf + keep);
    }
    out.Size += got;
  }
  // The loop also ends on a failure without end of file, such as a stream that had already failed
  // on entry; only a stream read to its end is accepted.
  if (file.bad() || !file.eof()) return Error("读取文件失败");
  out.Blocks = send::FirmwareBlockCount(out.Size);
  return out;
}

std::string ModuleTypeName(int64_t moduleType) {
  static const char* names[] = {"房态灯", "继电器", "智能中控", "无线呼叫铃", "人感应", "刷卡灯", "人感应2", "红外遥控"};
  // Types start at 1 and the table at 0, so type 1 reads entry 0. The bounds must follow the
  // table's length when a name is added.
  return moduleType >= 1 && moduleType <= 8 ? names[moduleType - 1] : "";
}

std::string ConfigTypeName(int64_t configType) {
  static const char* names[] = {"1.主背景", "2.中控背景", "3.字体180-104", "4.中控背景+地暖", "5.字体102-全字符"};
  return configType >= 1 && configType <= 5 ? names[configType - 1] : "";
}

Status SmartFirmwareUpgrade(std::istream& file, int64_t address, int64_t pvPreWait, int64_t pvDelay,
                            int64_t driveIndex, int64_t canNum) {
  Transfer t;
  t.address = address;
  // A negative wait counts as zero here and in the sleep below; the two must agree or the ceiling
  // would not fit the transfer.
  t.preWait = std::chrono::seconds(std::max<int64_t>(pvPreWait, 0));
  t.blockDelay = std::chrono::milliseconds(pvDelay);
  t.kind = send::kFirmwareMain;
  t.readError = [=](const std::string& e) { return gofmt::Sprintf("设备:%d 固件文件接收错误:%s", address, e); };
  t.received = [=](std::size_t kb) { return gofmt::Sprintf("设备:%d 接收到固件文件 文件大小:%d kb", address, kb); };
  // The mode parameter is unnamed because this format keeps the mode until Run returns.
  t.steps = [=](send::UsbCanSend& s, std::span<const uint8_t> image, RecModelHold&) {
    // The terminal is told the block count first, then given the wait to prepare before data
    // arrives.
    s.SendBeginDistributes(static_cast<int64_t>(send::FirmwareBlockCount(image.size())));
    OperatorMessage(gofmt::Sprintf("正在准备升级...等待%d秒", pvPreWait));
    clock::Sleep(std::chrono::seconds(std::max<int64_t>(pvPreWait, 0)));
    OperatorMessage("正在发送固件数据包...请不要随意操作");
    s.SendSendFirmwareData(image, pvDelay, Progress());
    s.SendEndDistributes();
    OperatorMessage("固件数据包发送完成...设备将自动重启升级");
  };
  return Run(file, driveIndex, canNum, t);
}

Status SendUpdateModuleFirmware(std::istream& file, int64_t address, int64_t moduleType, int64_t pvDelay,
                                int64_t driveIndex, int64_t canNum) {
  // Used only in the log texts; an unknown type leaves the name empty and does not stop the
  // transfer.
  const std::string name = ModuleTypeName(moduleType);
  Transfer t;
  t.address = address;
  t.blockDelay = std::chrono::milliseconds(pvDelay);
  t.kind = send::kFirmwareModule;
  t.readError = [=](const std::string& e) {
    return gofmt::Sprintf("设备:%d 接收[模块:%s]升级文件 错误:%s", address, name, e);
  };
  t.received = [=](std::size_t kb) {
    return gofmt::Sprintf("设备:%d 接收到[模块:%s]升级文件 文件大小:%d kb", address, name, kb);
  };
  t.steps = [=](send::UsbCanSend& s, std::span<const uint8_t> image, RecModelHold&) {
    OperatorMessage("正在发送模块数据包...请不要随意操作");
    s.SendModuleFirmware(image, static_cast<uint8_t>(moduleType), pvDelay, Progress());
    OperatorMessage("模块数据包发送完成...进入待升级状态");
  };
  return Run(file, driveIndex, canNum, t);
}

Status SendUpdateConfig(std::istream& file, int64_t address, int64_t configType, int64_t pvDelay,
                        int64_t driveIndex, int64_t canNum) {
  const std::string name = ConfigTypeName(configType);
  Transfer t;
  t.address = address;
  t.blockDelay = std::chrono::milliseconds(pvDelay);
  t.kind = send::kFirmwareConfig;
  t.readError = [=](const std::string& e) {
    return gofmt::Sprintf("设备:%d 接收[%s类型]配置文件 错误:%s", address, name, e);
  };
  t.received = [=](std::size_t kb) {
    return gofmt::Sprintf("设备:%d 接收[%s类型]配置文件 文件大小:%d kb", address, name, kb);
  };
  // The configuration type travels with the blocks as one byte; no begin or end frame is sent from
  // here.
  t.steps = [=](send::UsbCanSend& s, std::span<const uint8_t> image, RecModelHold&) {
    OperatorMessage("正在发送配置数据包...请不要随意操作");
    s.SendConfigUpdate(image, static_cast<uint8_t>(configType), pvDelay, Progress());
    OperatorMessage("配置数据包发送完成...设备将自动升级重启");
  };
  return Run(file, driveIndex, canNum, t);
}

// Differs from the module type version in what selects the target: the module's address goes to
// the sender and, as a number, into the log texts.
Status SendUpdateModuleFirmwareV2(std::istream& file, int64_t address, int64_t moduleAddress, int64_t pvDelay,
                                  int64_t driveIndex, int64_t canNum) {
  Transfer t;
  t.address = address;
  t.blockDelay = std::chrono::milliseconds(pvDelay);
  t.kind = send::kFirmwareModuleByAddr;
  t.readError = [=](const std::string& e) {
    return gofmt::Sprintf("设备:%d 接收[模块地址:%d]升级文件 错误:%s", address, moduleAddress, e);
  };
  t.received = [=](std::size_t kb) {
    return gofmt::Sprintf("设备:%d 接收到[模块地址:%d]升级文件 文件大小:%d kb", address, moduleAddress, kb);
  };
  t.steps = [=](send::UsbCanSend& s, std::span<const uint8_t> image, RecModelHold&) {
    OperatorMessage("V2-正在发送模块数据包...请不要随意操作");
    s.SendModuleFirmwareV2(image, static_cast<uint8_t>(moduleAddress), pvDelay, Progress());
    OperatorMessage("V2-模块数据包发送完成...设备将自动升级重启");
  };
  return Run(file, driveIndex, canNum, t);
}

Status SendUpdateV3(std::istream& file, int64_t address, int64_t moduleIndex, int64_t pvDelay, int64_t driveIndex,
                    int64_t canNum, int64_t upgradeType) {
  const char* label = upgradeType != 0 ? "配置索引" : "模块索引";
  Transfer t;
  t.address = address;
  t.blockDelay = std::chrono::milliseconds(pvDelay);
  // Must equal the two sleeps in the steps below, 50 ms and 10 s; a longer sleep that is not
  // counted here would eat into the ceiling's margin.
  t.fixedPauses = std::chrono::milliseconds(50) + std::chrono::seconds(10);
  // Only 0 selects the module kind; any other value selects the configuration kind, matching the
  // label above.
  t.kind = upgradeType == 0 ? send::kFirmwareNewModule : send::kFirmwareNewConfig;
  t.readError = [=](const std::string& e) {
    return gofmt::Sprintf("设备:%d 接收[%s:%d]升级文件 错误:%s", address, label, moduleIndex, e);
  };
  t.received = [=](std::size_t kb) {
    return gofmt::Sprintf("设备:%d 接收到[%s:%d]升级文件 文件大小:%d kb", address, label, moduleIndex, kb);
  };
  t.steps = [=](send::UsbCanSend& s, std::span<const uint8_t> image, RecModelHold& mode) {
    OperatorMessage("V3-正在发送模块数据包...请不要随意操作");
    s.EnableNewUpgradeType(true);
    clock::Sleep(std::chrono::milliseconds(50));
    s.NewUpgradeType(image, upgradeType, static_cast<uint8_t>(moduleIndex), pvDelay, Progress());
    clock::Sleep(std::chrono::seconds(10));
    // Given back by hand so that the disable frame goes out in normal mode; the hold's later end
    // in Run does not give it back again.
    mode.Release();
    s.EnableNewUpgradeType(false);
    OperatorMessage("V3-模块数据包发送完成...设备将自动升级重启,未重启的设备，需要再次发送补发");
  };
  return Run(file, driveIndex, canNum, t);
}

}  // namespace vdr::work
