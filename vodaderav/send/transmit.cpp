#include "vodaderav/send/transmit.h"

#include <chrono>
#include <mutex>

#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "vci/controlcan.h"
#include "vodaderav/send/queue_limit.h"
#include "vodaderav/send/settings.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::send {
namespace {

// The process-wide adapter library binding; a missing library or entry point is a failed write.
class BindingWriter : public AdapterWriter {
 public:
  uint32_t VciTransmit(uint32_t dev_type, uint32_t dev_index, uint32_t can_index, vci::VCI_CAN_OBJ* frames,
                       uint32_t count) override {
    auto ctl = vci::Ctl();
    if (!ctl) return 0;
    auto r = ctl->VciTransmit(dev_type, dev_index, can_index, frames, count);
    return r.ok() ? r.value() : 0;
  }
};

// Never destroyed: channel transmitters may still write while exit handlers run.
struct Writers {
  std::mutex mu;
  std::shared_ptr<AdapterWriter> adapter = std::make_shared<BindingWriter>();
  std::shared_ptr<GatewayWriter> gateway;
};
Writers& W() {
  static NoDestroy<Writers> w;
  return *w;
}

void LogWriteFailure(const TransmitDrive& d, uint8_t address, const TransmitData& data) {
  qellog::Infof("CAN{设备:%d, 通道:%d}  地址: %d 发送失败 %X ", d.DevIndex, d.CanIndex, address,
                Bytes(data.begin(), data.end()));
}

// A message whose total does not fit its length header would make the terminal cut it at
// the wrong place and read the rest as further messages: it is not sent.
bool FitsHeader(const TransmitMode& mode, const Frames& frames, std::size_t total, std::size_t max) {
  if (total <= max) return true;
  qellog::Errorf("设备:%d 命令:%X 长度%d 超出长度字节范围，不发送", mode.Address,
                 frames.empty() ? 0 : frames[0][0], total);
  return false;
}

void Deliver(const TransmitMode& mode, Frames frames) {
  if (CurrentSettings().enableSendQueue) {
    postFramesToQueue(mode, TransmitItem{mode.Address, std::move(frames)});
  } else {
    framesBatchSend(mode, frames);
  }
}

}  // namespace

std::string TransmitDrive::GetKey() const {
  return std::to_string(DevType) + std::to_string(DevIndex) + std::to_string(CanIndex);
}

TransmitQueueMap& TransmitDataFrameMap() {
  static NoDestroy<TransmitQueueMap> m;  // as above
  return *m;
}

void SetAdapterWriter(std::shared_ptr<AdapterWriter> w) {
  std::lock_guard lock(W().mu);
  W().adapter = std::move(w);
}

void SetGatewayWriter(std::shared_ptr<GatewayWriter> w) {
  std::lock_guard lock(W().mu);
  W().gateway = std::move(w);
}

std::shared_ptr<AdapterWriter> GetAdapterWriter() {
  std::lock_guard lock(W().mu);
  return W().adapter;
}

std::shared_ptr<GatewayWriter> GetGatewayWriter() {
  std::lock_guard lock(W().mu);
  return W().gateway;
}

vci::VCI_CAN_OBJ BuildFrame(uint8_t address, const TransmitData& data) {
  SendSettings s = CurrentSettings();
  uint8_t raw[8];
  std::copy(data.begin(), data.end(), raw);
  return vci::MakeSendFrame(address, raw, s.frameFormat, s.frameType);
}

void sendData(const TransmitMode& mode, const TransmitData& data) {
  if (CurrentSettings().enableSendQueue) {
    postFramesToQueue(mode, TransmitItem{mode.Address, Frames{data}});
  } else {
    framesSingleSend(mode, data);
  }
}

void framesSend(const TransmitMode& mode, Frames frames, std::size_t total) {
  if (!FitsHeader(mode, frames, total, kLongFormMax)) return;
  if (total > 0 && !frames.empty()) {
    frames[0][1] = static_cast<uint8_t>(total >> 8);
    frames[0][2] = static_cast<uint8_t>(total);
  }
  Deliver(mode, std::move(frames));
}

void framesSend1(const TransmitMode& mode, Frames frames, std::size_t total) {
  if (!FitsHeader(mode, frames, total, kShortFormMax)) return;
  if (total > 0 && !frames.empty()) frames[0][1] = static_cast<uint8_t>(total);
  Deliver(mode, std::move(frames));
}

void postFramesToQueue(const TransmitMode& mode, const TransmitItem& item) {
  auto& queues = TransmitDataFrameMap();
  // A gateway channel writes an item for every terminal to every gateway connection, so
  // such an item goes into one gateway queue only: one per gateway channel would reach each
  // connection once per channel, the frames of the copies interleaved.
  bool gatewayQueued = false;
  for (const auto& drive : mode.CanInfo) {
    if (mode.Address == 0 && drive.IsGateway() && gatewayQueued) continue;
    const std::string key = drive.GetKey();
    if (auto q = queues.Load(key); q && *q) {
      (*q)->Offer(item);
      if (drive.IsGateway()) gatewayQueued = true;
    }
  }
}

void framesBatchSend(const TransmitMode& mode, const Frames& frames) {
  for (const auto& f : frames) framesSingleSend(mode, f);
}

void framesSingleSend(const TransmitMode& mode, const TransmitData& data) {
  vci::VCI_CAN_OBJ rec = BuildFrame(mode.Address, data);
  if (mode.IsNetCan && mode.Address == 0) {
    if (auto gw = GetGatewayWriter()) gw->Broadcast(rec);
  } else {
    for (const auto& drive : mode.CanInfo) {
      bool ok = false;
      if (drive.IsGateway()) {
        auto gw = GetGatewayWriter();
        ok = gw && gw->Transmit(drive.DevIndex, rec) != 0;
      } else {
        auto ad = GetAdapterWriter();
        vci::VCI_CAN_OBJ copy = rec;
        ok = ad && ad->VciTransmit(drive.DevType, drive.DevIndex, drive.CanIndex, &copy, 1) != 0;
      }
      if (!ok) LogWriteFailure(drive, mode.Address, data);
    }
  }
  clock::Sleep(std::chrono::milliseconds(CurrentSettings().frameDelayMs));
}

}  // namespace vdr::send
