/*
 * Finds the USB-CAN adapters or settles on gateway mode, then turns the configured channel list
 * into running channels. InitVci builds a fresh CanCtl and publishes it under can_mu; InitCan
 * picks it up through Can(), matches each detected adapter to its rows in data::CanMap, opens and
 * initialises the hardware, and hands each started channel to the ConnManager. InitVci replaces
 * both the record and the manager, so it has to run before InitCan. The two writer classes give
 * the send code a path to whichever library or gateway server is current at the time of the call.
 */
#include "vodaderav/can/can.h"

#include <filesystem>

#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/strconv/strconv.h"
#include "vci/controlcan.h"
#include "vodaderav/can/conn.h"
#include "vodaderav/can/net_server.h"
#include "vodaderav/data/can_smart.h"
#include "vodaderav/data/local/config.h"
#include "vodaderav/send/transmit.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::can {
namespace {

// Guards only the pointer. Can() hands out a shared copy, so a caller keeps its record alive even
// if InitVci publishes a new one meanwhile; the adapter list inside has its own lock.
std::mutex can_mu;
NoDestroy<std::shared_ptr<CanCtl>> can_ctl_holder(std::make_shared<CanCtl>());  // outlives exit
std::shared_ptr<CanCtl>& can_ctl = *can_ctl_holder;

void SetCan(std::shared_ptr<CanCtl> c) {
  std::lock_guard lk(can_mu);
  can_ctl = std::move(c);
}

// The command protocol's direct writes, through the binding and the gateway server.
class AdapterWriter : public send::AdapterWriter {
 public:
  // Returns 0 both when no library is bound and when the call fails, so a caller sees either case
  // as no frames sent.
  uint32_t VciTransmit(uint32_t t, uint32_t d, uint32_t c, vci::VCI_CAN_OBJ* frames, uint32_t n) override {
    auto ctl = vci::Ctl();
    if (!ctl) return 0;
    auto r = ctl->VciTransmit(t, d, c, frames, n);
    return r.ok() ? r.value() : 0;
  }
};

class GatewayWriter : public send::GatewayWriter {
 public:
  int Transmit(int64_t id, const vci::VCI_CAN_OBJ& frame) override {
    auto srv = NetCtl();
    return srv && srv->Transmit(id, frame) ? 1 : 0;
  }
  void Broadcast(const vci::VCI_CAN_OBJ& frame) override {
    if (auto srv = NetCtl()) srv->Broadcast(frame);
  }
};

// Used for the log line only: initCanConfig copies the setting as it is, so a value of 3 gets the
// default label and still goes into the channel configuration.
const char* FilterLabel(uint8_t f) {
  switch (f) {
    case 0: return "接收所有类型";
    case 1: return "只接收标准帧";
    case 2: return "只接收扩展帧";
    default: return "无效配置";
  }
}

const char* ModeLabel(uint8_t m) {
  switch (m) {
    case 0: return "正常模式";
    case 1: return "只听模式";
    case 2: return "自测模式";
    default: return "无效配置";
  }
}

// Two layers must succeed: the call into the library, and the library's own answer, where only 1
// counts.
bool Ok(const Result<uint32_t>& r) { return r.ok() && r.value() == 1; }

}  // namespace

// --- CanCtl --------------------------------------------------------------------------------
std::vector<CanInfo> CanCtl::Cans() const {
  // The copy lets callers loop over adapters, and make slow calls for each, without holding mu_
  // against AddCan or SetOpen.
  std::lock_guard lk(mu_);
  return cans_;
}

void CanCtl::AddCan(CanInfo c) {
  std::lock_guard lk(mu_);
  cans_.push_back(std::move(c));
}

// ConnManager::Release closes only adapters marked here. The type test matters because gateway
// entries carry DevIndex 0 and would otherwise match adapter 0.
void CanCtl::SetOpen(uint32_t devIndex) {
  std::lock_guard lk(mu_);
  for (auto& c : cans_)
    if (c.DevType == vci::kUsbCanDevType && c.DevIndex == devIndex) c.IsOpen = true;
}

// Search and append share one lock, so two simultaneous connections from the same IP cannot both
// add an entry.
void CanCtl::registerNetCan(const std::string& ip) {
  std::lock_guard lk(mu_);
  for (const auto& c : cans_)
    if (c.SerialNum == ip) return;
  cans_.push_back(CanInfo{vci::kNetGatewayDevType, 0, 0, ip, true});
}

std::vector<UsbCanRes> CanCtl::GetCanInfo() const {
  std::vector<UsbCanRes> out;
  for (const auto& d : Cans()) {
    UsbCanRes r;
    r.SerialNum = d.SerialNum;
    r.IsOpen = d.IsOpen;
    std::vector<service::CanInfo> channels;
    if (d.DevType == vci::kNetGatewayDevType) {
      r.Type = "CANET-II";
      channels = data::GetCanByAddress(d.SerialNum);
    } else {
      r.Type = "USB_CAN2";
      r.Index = d.DevIndex;
      channels = data::GetCanByDevIndex(d.DevIndex);
    }
    // Channel 0 sets Num1State and any other index sets Num2State; a channel with no configured
    // row stays false.
    for (const auto& c : channels) (c.CanIndex == 0 ? r.Num1State : r.Num2State) = c.IsConn;
    out.push_back(std::move(r));
  }
  return out;
}

std::shared_ptr<CanCtl> Can() {
  std::lock_guard lk(can_mu);
  return can_ctl;
}

// --- set-up --------------------------------------------------------------------------------
std::string LibraryPath(bool isDebug) { return isDebug ? "/ControlCAN.so" : "./ControlCAN.so"; }

Status InitVci(bool isDebug, const std::string& libraryPath) {
  // The manager and writers are installed before the mode is known, so they are in place in both
  // modes and after a failed detection.
  SetManager(std::make_shared<ConnManager>());
  send::SetAdapterWriter(std::make_shared<AdapterWriter>());
  send::SetGatewayWriter(std::make_shared<GatewayWriter>());
  auto ctl = std::make_shared<CanCtl>();
  // Gateway mode returns before the library is touched. Its list starts empty and grows through
  // registerNetCan.
  if (data::IsExistsNetCan()) {
    ctl->CanType = kNetCan;
    SetCan(ctl);
    return {};
  }
  const std::string path = libraryPath.empty() ? LibraryPath(isDebug) : libraryPath;
  std::error_code ec;
  // The error_code overload does not throw; a path that cannot be examined counts as missing.
  if (!std::filesystem::exists(path, ec)) {
    // Each failure path still publishes the new record, here with no adapters, so Can() does not
    // go on showing the list of an earlier set-up.
    SetCan(ctl);
    return Error(gofmt::Sprintf("dll文件 %s 不存在 ", path));
  }
  qellog::Info("开始检测vc2008 x86安装情况，如果没有日志出现，请安装vc2008 x86环境");
  auto lib = vci::InitVCI(path);
  vci::SetCtl(lib);
  // The search call is given no length, so the buffer must have room for kMaxBoards records. They
  // start zeroed, which the Can_Num test below relies on when nothing was filled in.
  std::vector<vci::VCI_BOARD_INFO> boards(vci::kMaxBoards);
  auto found = lib->VciFindUsbDevice2(boards.data());
  qellog::Info("vc2008 x86环境已经安装成功");
  if (!found.ok()) {
    // The library could not be loaded or lacks the entry point.
    SetCan(ctl);
    return Error(gofmt::Sprintf("dll文件 %s 加载失败 %s", path, found.error().text));
  }
  // Keeps the loop below inside the buffer whatever count comes back: 0xFFFFFFFF, for instance,
  // becomes kMaxBoards.
  const uint32_t n = std::min<uint32_t>(found.value(), vci::kMaxBoards);
  if (n == 0) {
    SetCan(ctl);
    return Error("未发现Can 设备！ 检查驱动是否安装成功");
  }
  if (boards[0].Can_Num == 0) {
    SetCan(ctl);
    return Error("读取CAN信息发生错误，请检查是否被其他程序占用");
  }
  for (uint32_t i = 0; i < n; ++i) {
    const std::string serial = vci::GetSerialNum(boards[i].Str_Serial_Num);
    // The position in the search result becomes the device index that matchCan compares and
    // InitCan opens.
    ctl->AddCan(CanInfo{vci::kUsbCanDevType, i, boards[i].Can_Num, serial, false});
    qellog::Infof("发现设备%d   序列号:%s   通道数:%d", i, serial, boards[i].Can_Num);
  }
  SetCan(ctl);
  return {};
}

// Only exact rates match, and the outputs stay untouched on false: 500 gives 0x00 and 0x1C, while
// 499 gives false.
bool BaudTiming(int64_t kbps, uint8_t& t0, uint8_t& t1) {
  struct Row {
    int64_t kbps;
    uint8_t t0, t1;
  };
  static constexpr Row table[] = {{10, 0x9F, 0xFF},  {20, 0x18, 0x1C},  {40, 0x87, 0xFF},  {50, 0x09, 0x1C},
                                  {80, 0x83, 0xFF},  {100, 0x04, 0x1C}, {125, 0x03, 0x1C}, {200, 0x81, 0xFA},
                                  {250, 0x01, 0x1C}, {400, 0x80, 0xFA}, {500, 0x00, 0x1C}, {666, 0x80, 0xB6},
                                  {800, 0x00, 0x16}, {1000, 0x00, 0x14}};
  for (const auto& r : table)
    if (r.kbps == kbps) {
      t0 = r.t0;
      t1 = r.t1;
      return true;
    }
  return false;
}

std::string InitConfigText(const vci::VCI_INIT_CONFIG& c) {
  return gofmt::Record(c.AccCode, c.AccMask, c.Reserved, c.Filter, c.Timing0, c.Timing1, c.Mode);
}

vci::VCI_INIT_CONFIG initCanConfig() {
  const local::UsbCanConfig s = local::Config()->UsbCan;
  qellog::Infof("CAN通讯参数 [验收码0x:%s  屏蔽码0x:%s  滤波方式:%s  模式:%s  波特率:%d kbs] ", s.AccCode,
                s.AccMask, FilterLabel(s.Filter), ModeLabel(s.Mode), s.Baudrate);
  vci::VCI_INIT_CONFIG c{};
  // Parsed as 64 bits and then cut to the low 32, so "1FFFFFFFF" is accepted and becomes
  // 0xFFFFFFFF.
  if (auto code = strconv::ParseUint(s.AccCode, 16, 64); code.ok()) {
    c.AccCode = static_cast<uint32_t>(code.value);
  } else {
    qellog::Errorf("CAN通讯校验码设置错误：%s  将自动应用默认配置 0x00000000", s.AccCode);
    c.AccCode = 0;
  }
  if (auto mask = strconv::ParseUint(s.AccMask, 16, 64); mask.ok()) {
    c.AccMask = static_cast<uint32_t>(mask.value);
  } else {
    qellog::Errorf("CAN通讯屏蔽码设置错误：%s  将自动应用默认配置 0xFFFFFFFF", s.AccMask);
    c.AccMask = 0xFFFFFFFF;
  }
  if (!BaudTiming(s.Baudrate, c.Timing0, c.Timing1)) {
    qellog::Errorf("CAN通讯波特率设置错误：%d  将自动应用默认配置 50 kbs", s.Baudrate);
    // This second call cannot fail, because 50 is in the table.
    BaudTiming(50, c.Timing0, c.Timing1);
  }
  c.Filter = s.Filter;
  c.Mode = s.Mode;
  return c;
}

Result<std::vector<service::CanInfo>> matchCan(const CanInfo& findCan, bool isManyCan) {
  std::vector<service::CanInfo> matches;
  // Works on copies: the changes made to a row here reach CanMap only when InitCan stores it after
  // a successful start.
  for (auto c : data::CanMap.Values()) {
    c.IsExistsSmart = data::CanExitsSmart(c.AutoID);
    if (isManyCan) {
      if (c.CanAddress != findCan.SerialNum) continue;
      // With several adapters the serial number decides and the detected index replaces the
      // configured one: a row with index 0 whose serial belongs to the adapter found at 1 leaves
      // with index 1. With a single adapter the index alone decides.
      c.DevIndex = findCan.DevIndex;
    } else if (c.DevIndex != findCan.DevIndex) {
      continue;
    }
    matches.push_back(std::move(c));
  }
  if (matches.empty()) {
    if (isManyCan) return Error("未匹配到CAN信息 本电脑存在多个CAN 设置CAN列表请填入序列号：" + findCan.SerialNum);
    return Error("未匹配到CAN信息 请检查CAN列表设置！");
  }
  if (matches.size() > 2) return Error("CAN信息设置错误！请检查，每个CAN信息最多两个通道 ");
  int ch0 = 0, ch1 = 0, other = 0;
  for (const auto& m : matches) {
    if (m.DevType != vci::kUsbCanDevType) continue;
    if (m.CanIndex == 0)
      ++ch0;
    else if (m.CanIndex == 1)
      ++ch1;
    else
      ++other;
  }
  // Rows for channels 0 and 1 pass; two rows for channel 0 give ch0 = 2 and are refused.
  if (ch0 > 1 || ch1 > 1 || other > 0) return Error("CAN通道信息设置错误！请检查  通道只能 0,1 而且每个CAN不能重复");
  return matches;
}

void InitCan() {
  auto ctl = Can();
  auto cm = Manager();
  if (!cm) {
    cm = std::make_shared<ConnManager>();
    SetManager(cm);
  }
  if (ctl->CanType == kNetCan) {
    startNetVodAderav();
    return;
  }
  vci::VCI_INIT_CONFIG cfg = initCanConfig();
  auto lib = vci::Ctl();
  const auto cans = ctl->Cans();
  // Counts detected adapters, not configured ones.
  const bool isManyCan = cans.size() > 1;
  for (const auto& adapter : cans) {
    // Matching comes before anything is stopped, so an adapter whose rows are rejected keeps its
    // running channels.
    auto matched = matchCan(adapter, isManyCan);
    if (!matched.ok()) {
      qellog::Error(matched.error().text);
      continue;
    }
    // A repeated set-up (console reset, new baud rate): the adapter's running channels
    // stop first, so one channel never has two receive loops splitting its frames.
    for (const auto& c : cm->Conns())
      if (!c->IsGateway() && c->Info().DevIndex == adapter.DevIndex) c->Close();
    if (!lib || !Ok(lib->VCIOpenDevice(vci::kUsbCanDevType, adapter.DevIndex, 0))) {
      if (lib) (void)lib->VciUsbDeviceReset(vci::kUsbCanDevType, adapter.DevIndex, 0);
      qellog::Errorf("连接USB-CAN设备%d 发生错误！ 请检查USBCAN 连接", adapter.DevIndex + 1);
      continue;
    }
    // Marked as soon as the device is open, so shut-down closes it even if none of its channels
    // starts.
    ctl->SetOpen(adapter.DevIndex);
    for (auto entry : matched.value()) {
      clock::Sleep(std::chrono::milliseconds(100));
      if (!Ok(lib->VciInitCAN(entry.DevType, entry.DevIndex, entry.CanIndex, &cfg))) {
        qellog::Errorf("USB-CAN设备%d 初始化通道：%d  config:%v 发生错误！ 请检查USBCAN 连接",
                       entry.DevIndex, entry.CanIndex, InitConfigText(cfg));
        continue;
      }
      if (!Ok(lib->VciStartCAN(entry.DevType, entry.DevIndex, entry.CanIndex))) {
        qellog::Errorf("USB-CAN设备%d 启动通道：%d 发生错误！ 请检查USBCAN 连接", entry.DevIndex,
                       entry.CanIndex);
        continue;
      }
      entry.DevType = adapter.DevType;
      entry.DevIndex = adapter.DevIndex;
      entry.IsConn = true;
      // Stored before the channel starts: a channel that closes at once sets IsConn to false in
      // CanMap, and a later store would turn it back to true.
      data::CanMap.Store(entry.AutoID, entry);
      cm->Conn(entry);
    }
  }
}

void Close() {
  // Release waits for the channels to finish, so this blocks until their tasks have ended; without
  // a manager it does nothing.
  if (auto cm = Manager()) cm->Release();
}

}  // namespace vdr::can
