/*
 * Finds the channels that reach a terminal and sends messages through them. A lookup by address or
 * by channel yields a target mode, which the Init functions place in a sender; the plain ones log
 * a failure and the checked ones return it. The send methods here do nothing without a mode.
 * Otherwise they finish the built message and pass it on with the length form it needs, and the
 * delivery functions choose between queue and direct writing.
 */
#include "vodaderav/send/usb_can_send.h"

#include <string>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/result/result.h"
#include "vodaderav/data/can_smart.h"

namespace vdr::send {
namespace {

bool Usable(const data::CanInfo& c) { return c.IsConn && c.IsExistsSmart; }

TransmitDrive DriveOf(const data::CanInfo& c) { return TransmitDrive{c.CanIndex, c.DevType, c.DevIndex}; }

std::string UnusableText(const data::CanInfo& c) {
  return gofmt::Sprintf("CAN:%d 通道%d 没有连接成功或没有接任何设备", c.DevIndex, c.CanIndex);
}

Result<TransmitMode> ResolveRegistered(const data::Smart& smart, uint8_t address) {
  auto can = data::CanMap.Load(smart.CanListID);
  if (!can)
    return Error(gofmt::Sprintf(
        "星澜台 地址:%s 的设备未关联CAN信息，请检查设备列表CAN通道选择是否正确 当前配置关联ID:%d", smart.Address,
        smart.CanListID));
  if (!Usable(*can)) return Error(UnusableText(*can));
  // A mismatch is logged without stopping the send; the configured channel is used, not the one
  // the device reported.
  if (smart.State == 1 && smart.Dev.CanIndex != can->CanIndex) {
    qellog::Infof("设备:%s 连接的通道:%d 与系统配置通道:%d 不匹配", smart.Address, smart.Dev.CanIndex,
                  can->CanIndex);
  }
  return TransmitMode{address, can->DevType == vci::kNetGatewayDevType, {DriveOf(*can)}};
}

Result<TransmitMode> ResolveByAddress(uint8_t address) {
  const std::string key = std::to_string(address);
  // The registration is looked up first, even for address 0, so a registered 0 uses its one linked
  // channel; otherwise 0 fans out to every usable channel.
  if (auto smart = data::CanSmartMap.Load(key)) return ResolveRegistered(*smart, address);
  if (address != 0) return Error(gofmt::Sprintf("星澜台 地址%s 的设备未注册 ", key));
  TransmitMode mode{0, false, {}};
  // Starts true and is cleared by the first usable adapter. With no usable channel it would stay
  // true, but the empty check below returns before it is used.
  bool all_gateways = true;
  data::CanMap.Range([&](const int64_t&, const data::CanInfo& c) {
    if (Usable(c)) {
      mode.CanInfo.push_back(DriveOf(c));
      all_gateways = all_gateways && c.DevType == vci::kNetGatewayDevType;
    }
    return true;
  });
  if (mode.CanInfo.empty())
    return Error(gofmt::Sprintf("星澜台 地址%s 的设备 匹配不到可用的CAN信息 请检查设备列表中的CAN配置。 ", key));
  // A service drives either gateways or adapters; a mixed set is written channel by channel.
  mode.IsNetCan = all_gateways;
  return mode;
}

Result<TransmitMode> ResolveByChannel(uint8_t address, int64_t dev_index, int64_t can_index) {
  std::optional<data::CanInfo> found;
  data::CanMap.Range([&](const int64_t&, const data::CanInfo& c) {
    if (c.DevIndex == dev_index && c.CanIndex == can_index) {
      found = c;
      return false;
    }
    return true;
  });
  if (!found)
    return Error(gofmt::Sprintf("CAN :%d  通道：%d 找不到CAN信息，请检查can列表配置是否正确！", dev_index, can_index));
  if (!Usable(*found)) return Error(UnusableText(*found));
  // The frames carry the target terminal's address, so that a transfer meant for one
  // terminal is not taken by every terminal of the channel.
  return TransmitMode{address, found->DevType == vci::kNetGatewayDevType, {DriveOf(*found)}};
}

// A resolution failure is logged at Error and leaves the sender without Mode.
UsbCanSend SenderOf(Result<TransmitMode> resolved) {
  UsbCanSend s;
  if (resolved.ok()) s.Mode = std::move(resolved.value());
  else qellog::Error(resolved.ErrorText());
  return s;
}

// A resolution failure is given back as the error.
Result<UsbCanSend> CheckedSenderOf(Result<TransmitMode> resolved) {
  if (!resolved.ok()) return resolved.error();
  UsbCanSend s;
  s.Mode = std::move(resolved.value());
  return s;
}

}  // namespace

UsbCanSend InitUsnSend(uint8_t address) { return SenderOf(ResolveByAddress(address)); }

UsbCanSend InitUsnSend(uint8_t address, int64_t dev_index, int64_t can_index) {
  // A negative device index means that no channel was chosen; the channel index is then ignored
  // and the address decides, so (5, -1, 2) acts like (5).
  if (dev_index < 0) return InitUsnSend(address);
  return SenderOf(ResolveByChannel(address, dev_index, can_index));
}

Result<UsbCanSend> InitUsnSendChecked(uint8_t address) { return CheckedSenderOf(ResolveByAddress(address)); }

Result<UsbCanSend> InitUsnSendChecked(uint8_t address, int64_t dev_index, int64_t can_index) {
  if (dev_index < 0) return InitUsnSendChecked(address);
  return CheckedSenderOf(ResolveByChannel(address, dev_index, can_index));
}

// The caller learns nothing of a failed lookup, which goes to the log.
void BaudrateRest(uint8_t address) { InitUsnSend(address).SendBaudrateRest(); }

void UsbCanSend::SendSingle(std::initializer_list<uint8_t> bytes) {
  // Zero-filled first, so a short list is padded: {0x55, 0x03} goes out as 55 03 00 00 00 00 00
  // 00. Bytes beyond the frame size are cut off.
  TransmitData d{};
  std::size_t i = 0;
  for (uint8_t b : bytes) {
    if (i == d.size()) break;
    d[i++] = b;
  }
  SendSingle(d);
}

void UsbCanSend::SendSingle(const TransmitData& frame) {
  if (Mode) sendData(*Mode, frame);
}

void UsbCanSend::SendShort(MessageBuilder& m) {
  if (!Mode) return;
  auto msg = m.Finish();
  // Byte 1 of the first frame is overwritten with the total, so the builder must have reserved it.
  // A total above 255 is refused there.
  framesSend1(*Mode, std::move(msg.frames), msg.total);
}

void UsbCanSend::SendLong(MessageBuilder& m) {
  if (!Mode) return;
  auto msg = m.Finish();
  // Here bytes 1 and 2 are overwritten: a total of 300 becomes 01 2C.
  framesSend(*Mode, std::move(msg.frames), msg.total);
}

void UsbCanSend::SendAsIs(MessageBuilder& m) {
  if (!Mode) return;
  auto msg = m.Finish();
  // A total of 0 makes framesSend1 leave the header alone, so the bytes go out as the builder
  // wrote them, with no length check.
  framesSend1(*Mode, std::move(msg.frames), 0);
}

void UsbCanSend::FramesTransmit(std::string_view text) {
  if (!Mode) return;
  // Each parsed frame is sent as a message of its own, so with the queue on, frames for other
  // terminals can come between them.
  for (const auto& f : ParseRawFrames(text)) sendData(*Mode, f);
}

}  // namespace vdr::send
