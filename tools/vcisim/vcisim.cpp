// The simulated bus behind the VCI_* functions.
#include "tools/vcisim/vcisim.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "qellib/common/nodestroy/nodestroy.h"

// C linkage keeps the names unmangled, so they can be found by their plain names, and default
// visibility exports them even when the build hides symbols.
#define VCISIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using vdr::vci::VCI_BOARD_INFO;
using vdr::vci::VCI_CAN_OBJ;
using vdr::vci::VCI_CAN_STATUS;
using vdr::vci::VCI_ERR_INFO;
using vdr::vci::VCI_INIT_CONFIG;

constexpr uint32_t kOk = 1;
constexpr uint32_t kFail = 0;
// VCI_Receive returns this instead of a count, so a caller must test for it before using the
// result as a number of frames.
constexpr uint32_t kFault = 0xFFFFFFFFu;

// Closing the device or resetting the channel empties `rx` but leaves `tx`, `config`, `err` and
// the fault switches alone, so a test can still look at them afterwards.
struct Channel {
  bool initialised = false;
  bool started = false;
  // Set by the first VCI_InitCAN and not cleared by a close, unlike `initialised`, so
  // vcisim_init_config still answers after the device is closed.
  bool has_config = false;
  bool receive_fault = false;
  bool transmit_fault = false;
  VCI_INIT_CONFIG config{};
  VCI_ERR_INFO err{};
  std::deque<VCI_CAN_OBJ> rx;
  std::deque<VCI_CAN_OBJ> tx;
};

struct Adapter {
  std::string serial;
  bool open = false;
  // How many of the next VCI_OpenDevice calls are still to fail.
  uint32_t open_failures = 0;
  std::vector<Channel> channels;
};

// `mu` guards everything else here. The methods do not lock, so their caller must hold it, and the
// pointers they return are good only while it is held: Add can move the adapters and vcisim_reset
// drops them.
struct Bus {
  std::mutex mu;
  std::vector<Adapter> adapters;
  std::map<std::string, uint32_t> calls;
  vcisim_transmit_hook hook = nullptr;
  void* hook_user = nullptr;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

  Bus() { LoadFromEnvironment(); }

  // "SERIAL:CHANNELS,SERIAL:CHANNELS"
  void LoadFromEnvironment() {
    // Read once, when the bus is first used; a later change of the variable has no effect. "A:1,B"
    // gives A one channel and B two.
    const char* spec = std::getenv("VCISIM_ADAPTERS");
    if (spec == nullptr) return;
    std::string s(spec);
    std::size_t pos = 0;
    // `pos` ends at size + 1, which stops the loop. A trailing comma yields an empty item, which
    // is skipped.
    while (pos <= s.size()) {
      std::size_t end = s.find(',', pos);
      if (end == std::string::npos) end = s.size();
      std::string item = s.substr(pos, end - pos);
      std::size_t colon = item.find(':');
      if (!item.empty()) {
        std::string serial = item.substr(0, colon);
        // Without a colon the adapter gets 2 channels. A count that is no number reads as 0, which
        // Add raises to 1.
        uint32_t n = colon == std::string::npos ? 2 : static_cast<uint32_t>(std::strtoul(item.c_str() + colon + 1, nullptr, 10));
        Add(serial, n);
      }
      pos = end + 1;
    }
  }

  uint32_t Add(const std::string& serial, uint32_t can_num) {
    if (can_num < 1) can_num = 1;
    // FillBoard reports the count in one byte, so 255 is the most it can show.
    if (can_num > 255) can_num = 255;
    Adapter a;
    // FillBoard copies the whole serial without looking at its length, so this cut is what bounds
    // that copy.
    a.serial = serial.substr(0, 20);
    a.channels.resize(can_num);
    adapters.push_back(std::move(a));
    return static_cast<uint32_t>(adapters.size() - 1);
  }

  Adapter* Device(uint32_t dev_type, uint32_t dev) {
    if (dev_type != vdr::vci::kUsbCanDevType || dev >= adapters.size()) return nullptr;
    return &adapters[dev];
  }
  Adapter* OpenDevice(uint32_t dev_type, uint32_t dev) {
    Adapter* a = Device(dev_type, dev);
    return a != nullptr && a->open ? a : nullptr;
  }
  // Checks neither the device type nor whether the adapter is open, so the control functions can
  // prepare and inspect channels of a closed one.
  Channel* Chan(uint32_t dev, uint32_t can) {
    if (dev >= adapters.size() || can >= adapters[dev].channels.size()) return nullptr;
    return &adapters[dev].channels[can];
  }
  Channel* OpenChan(uint32_t dev_type, uint32_t dev, uint32_t can) {
    Adapter* a = OpenDevice(dev_type, dev);
    if (a == nullptr || can >= a->channels.size()) return nullptr;
    return &a->channels[can];
  }
  uint32_t Stamp() const {
    // The library's time stamp: 0.1 ms units since load.
    auto d = std::chrono::steady_clock::now() - start;
    // Microseconds divided by 100: 1.5 s gives 1500000 / 100 = 15000. The 32-bit value wraps after
    // about five days.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count() / 100);
  }
  void FillBoard(const Adapter& a, VCI_BOARD_INFO* info) const {
    // Zeroing first matters: the serial and the type are copied without a closing zero and rely on
    // the bytes after them being 0.
    std::memset(info, 0, sizeof *info);
    info->hw_Version = 0x0100;
    info->fw_Version = 0x0100;
    info->dr_Version = 0x0100;
    info->in_Version = 0x0100;
    info->Can_Num = static_cast<uint8_t>(a.channels.size());
    std::memcpy(info->Str_Serial_Num, a.serial.data(), a.serial.size());
    static const char kType[] = "USBCAN-SIM";
    std::memcpy(info->str_hw_Type, kType, sizeof kType - 1);
  }
};

Bus& TheBus() {
  static vdr::NoDestroy<Bus> bus;  // never destroyed: other threads may call at exit
  return *bus;
}

// Takes the bus lock and counts the call.
struct Call {
  // Must be declared before `guard`, whose initialiser uses it; members are set up in order of
  // declaration.
  Bus& bus;
  std::lock_guard<std::mutex> guard;
  // The count goes up before any argument is checked, so failed calls count as well.
  explicit Call(const char* name) : bus(TheBus()), guard(bus.mu) { ++bus.calls[name]; }
};

uint32_t FindBoards(const char* name, VCI_BOARD_INFO* info) {
  Call c(name);
  uint32_t n = static_cast<uint32_t>(c.bus.adapters.size());
  // With `info` given, the caller needs room for this many entries, at most kMaxBoards. Closed
  // adapters are listed too; a null `info` just gets the count.
  if (n > static_cast<uint32_t>(vdr::vci::kMaxBoards)) n = vdr::vci::kMaxBoards;
  if (info != nullptr) {
    for (uint32_t k = 0; k < n; ++k) c.bus.FillBoard(c.bus.adapters[k], &info[k]);
  }
  return n;
}

}  // namespace

// --- the adapter library's functions ---------------------------------------------------

VCISIM_EXPORT uint32_t VCI_OpenDevice(uint32_t DevType, uint32_t DevIndex, uint32_t /*Reserved*/) {
  Call c("VCI_OpenDevice");
  Adapter* a = c.bus.Device(DevType, DevIndex);
  if (a == nullptr) return kFail;
  // With a count of 2, two calls fail and the third opens the device.
  if (a->open_failures > 0) {
    --a->open_failures;
    return kFail;
  }
  a->open = true;
  return kOk;
}

VCISIM_EXPORT uint32_t VCI_CloseDevice(uint32_t DevType, uint32_t DevIndex) {
  Call c("VCI_CloseDevice");
  Adapter* a = c.bus.OpenDevice(DevType, DevIndex);
  if (a == nullptr) return kFail;
  a->open = false;
  // After reopening, each channel needs VCI_InitCAN and VCI_StartCAN again, and frames not yet
  // received are gone.
  for (auto& ch : a->channels) {
    ch.initialised = false;
    ch.started = false;
    ch.rx.clear();
  }
  return kOk;
}

VCISIM_EXPORT uint32_t VCI_InitCAN(uint32_t DevType, uint32_t DevIndex, uint32_t CANIndex, VCI_INIT_CONFIG* pInitConfig) {
  Call c("VCI_InitCAN");
  Channel* ch = c.bus.OpenChan(DevType, DevIndex, CANIndex);
  if (ch == nullptr || pInitConfig == nullptr) return kFail;
  ch->config = *pInitConfig;
  ch->has_config = true;
  ch->initialised = true;
  return kOk;
}

VCISIM_EXPORT uint32_t VCI_ReadBoardInfo(uint32_t DevType, uint32_t DevIndex, VCI_BOARD_INFO* pInfo) {
  Call c("VCI_ReadBoardInfo");
  Adapter* a = c.bus.OpenDevice(DevType, DevIndex);
  if (a == nullptr || pInfo == nullptr) return kFail;
  c.bus.FillBoard(*a, pInfo);
  return kOk;
}

VCISIM_EXPORT uint32_t VCI_ReadErrInfo(uint32_t /*DevType*/, uint32_t DevIndex, uint32_t CANIndex, VCI_ERR_INFO* pErrInfo) {
  Call c("VCI_ReadErrInfo");
  // Unlike its neighbours this uses Chan, so it answers for a closed adapter and ignores the
  // device type.
  Channel* ch = c.bus.Chan(DevIndex, CANIndex);
  if (ch == nullptr || pErrInfo == nullptr) return kFail;
  *pErrInfo = ch->err;
  return kOk;
}

VCISIM_EXPORT uint32_t VCI_ReadCANStatus(uint32_t DevType, uint32_t DevIndex, uint32_t CANIndex, VCI_CAN_STATUS* pCANStatus) {
  Call c("VCI_ReadCANStatus");
  Channel* ch = c.bus.OpenChan(DevType, DevIndex, CANIndex);
  if (ch == nullptr || pCANStatus == nullptr) return kFail;
  std::memset(pCANStatus, 0, sizeof *pCANStatus);
  return kOk;
}

VCISIM_EXPORT uint32_t VCI_GetReceiveNum(uint32_t DevType, uint32_t DevIndex, uint32_t CANIndex) {
  Call c("VCI_GetReceiveNum");
  Channel* ch = c.bus.OpenChan(DevType, DevIndex, CANIndex);
  // Frames injected before the start are kept but not counted until VCI_StartCAN; 0 can also mean
  // that there is no such open channel.
  return ch == nullptr || !ch->started ? 0 : static_cast<uint32_t>(ch->rx.size());
}

VCISIM_EXPORT uint32_t VCI_ClearBuffer(uint32_t DevType, uint32_t DevIndex, uint32_t CANIndex) {
  Call c("VCI_ClearBuffer");
  Channel* ch = c.bus.OpenChan(DevType, DevIndex, CANIndex);
  if (ch == nullptr) return kFail;
  ch->rx.clear();
  return kOk;
}

VCISIM_EXPORT uint32_t VCI_StartCAN(uint32_t DevType, uint32_t DevIndex, uint32_t CANIndex) {
  Call c("VCI_StartCAN");
  Channel* ch = c.bus.OpenChan(DevType, DevIndex, CANIndex);
  // VCI_InitCAN has to come first. VCI_ResetCAN leaves `initialised` set, so a start after it
  // needs no new configuration.
  if (ch == nullptr || !ch->initialised) return kFail;
  ch->started = true;
  return kOk;
}

VCISIM_EXPORT uint32_t VCI_ResetCAN(uint32_t DevType, uint32_t DevIndex, uint32_t CANIndex) {
  Call c("VCI_ResetCAN");
  Channel* ch = c.bus.OpenChan(DevType, DevIndex, CANIndex);
  if (ch == nullptr) return kFail;
  ch->started = false;
  ch->rx.clear();
  return kOk;
}

VCISIM_EXPORT uint32_t VCI_Transmit(uint32_t DevType, uint32_t DevIndex, uint32_t CANIndex, VCI_CAN_OBJ* pSend, uint32_t Len) {
  // Filled under the lock and used after it, so that the hook runs without the lock. The mutex is
  // not recursive: a hook that calls back into the simulator, say to inject a reply, would
  // otherwise deadlock.
  std::vector<VCI_CAN_OBJ> sent;
  vcisim_transmit_hook hook;
  void* user;
  {
    Call c("VCI_Transmit");
    Channel* ch = c.bus.OpenChan(DevType, DevIndex, CANIndex);
    if (ch == nullptr || !ch->started || ch->transmit_fault || pSend == nullptr) return kFail;
    sent.assign(pSend, pSend + Len);
    ch->tx.insert(ch->tx.end(), sent.begin(), sent.end());
    // Copied together under the lock so the two belong together. A transmit already under way may
    // still call a hook that has just been replaced, so its user data must live that long.
    hook = c.bus.hook;
    user = c.bus.hook_user;
  }
  if (hook != nullptr) {
    // Once per frame, in order; the pointer is into the local copy and is good only during the
    // call.
    for (const auto& f : sent) hook(DevIndex, CANIndex, &f, user);
  }
  return Len;
}

VCISIM_EXPORT uint32_t VCI_Receive(uint32_t DevType, uint32_t DevIndex, uint32_t CANIndex, VCI_CAN_OBJ* pReceive, uint32_t Len,
                                   int32_t /*WaitTime*/) {
  Call c("VCI_Receive");
  Channel* ch = c.bus.OpenChan(DevType, DevIndex, CANIndex);
  // The fault is tested before the start, so it shows on a stopped channel too. Queued frames stay
  // for when it is switched off.
  if (ch == nullptr || ch->receive_fault) return kFault;
  if (!ch->started || pReceive == nullptr) return 0;
  uint32_t n = 0;
  // Never waits: it returns what is queued, up to `Len`, and leaves the rest for the next call.
  while (n < Len && !ch->rx.empty()) {
    VCI_CAN_OBJ f = ch->rx.front();
    ch->rx.pop_front();
    // Stamped when read, not when injected; this replaces any stamp the injected frame carried.
    f.TimeStamp = c.bus.Stamp();
    f.TimeFlag = 1;
    pReceive[n++] = f;
  }
  return n;
}

VCISIM_EXPORT uint32_t VCI_ResumeConfig(uint32_t DevType, uint32_t DevIndex, uint32_t /*Reserved*/) {
  Call c("VCI_ResumeConfig");
  return c.bus.OpenDevice(DevType, DevIndex) != nullptr ? kOk : kFail;
}

VCISIM_EXPORT uint32_t VCI_ConnectDevice(uint32_t DevType, uint32_t DevIndex) {
  Call c("VCI_ConnectDevice");
  return c.bus.OpenDevice(DevType, DevIndex) != nullptr ? kOk : kFail;
}

VCISIM_EXPORT uint32_t VCI_UsbDeviceReset(uint32_t DevType, uint32_t DevIndex, uint32_t /*Reserved*/) {
  Call c("VCI_UsbDeviceReset");
  // Uses Device, so it succeeds on a closed adapter too, and it changes no state.
  return c.bus.Device(DevType, DevIndex) != nullptr ? kOk : kFail;
}

VCISIM_EXPORT uint32_t VCI_FindUsbDevice(VCI_BOARD_INFO* pInfo) { return FindBoards("VCI_FindUsbDevice", pInfo); }

VCISIM_EXPORT uint32_t VCI_FindUsbDevice2(VCI_BOARD_INFO* pInfo) { return FindBoards("VCI_FindUsbDevice2", pInfo); }

// --- the control API ----------------------------------------------------------------------

VCISIM_EXPORT void vcisim_reset(void) {
  Bus& bus = TheBus();
  std::lock_guard lock(bus.mu);
  // The channels and their frames go with the adapters. Those from the environment are not added
  // again, and the time stamps run on.
  bus.adapters.clear();
  bus.calls.clear();
  bus.hook = nullptr;
  bus.hook_user = nullptr;
}

VCISIM_EXPORT uint32_t vcisim_add_adapter(const char* serial, uint32_t can_num) {
  Bus& bus = TheBus();
  std::lock_guard lock(bus.mu);
  return bus.Add(serial ? serial : "", can_num);
}

VCISIM_EXPORT uint32_t vcisim_adapter_count(void) {
  Bus& bus = TheBus();
  std::lock_guard lock(bus.mu);
  return static_cast<uint32_t>(bus.adapters.size());
}

VCISIM_EXPORT uint32_t vcisim_inject(uint32_t dev_index, uint32_t can_index, const VCI_CAN_OBJ* frames, uint32_t count) {
  Bus& bus = TheBus();
  std::lock_guard lock(bus.mu);
  Channel* ch = bus.Chan(dev_index, can_index);
  if (ch == nullptr || frames == nullptr) return 0;
  // Queued whether or not the channel is started; a later close, reset or VCI_ClearBuffer drops
  // what is not yet received.
  ch->rx.insert(ch->rx.end(), frames, frames + count);
  return count;
}

VCISIM_EXPORT uint32_t vcisim_take_transmitted(uint32_t dev_index, uint32_t can_index, VCI_CAN_OBJ* out, uint32_t max) {
  Bus& bus = TheBus();
  std::lock_guard lock(bus.mu);
  Channel* ch = bus.Chan(dev_index, can_index);
  if (ch == nullptr || out == nullptr) return 0;
  uint32_t n = 0;
  // Oldest first, and each frame is handed out once; vcisim_transmitted_count looks without
  // removing.
  while (n < max && !ch->tx.empty()) {
    out[n++] = ch->tx.front();
    ch->tx.pop_front();
  }
  return n;
}

VCISIM_EXPORT uint32_t vcisim_transmitted_count(uint32_t dev_index, uint32_t can_index) {
  Bus& bus = TheBus();
  std::lock_guard lock(bus.mu);
  Channel* ch = bus.Chan(dev_index, can_index);
  return ch == nullptr ? 0 : static_cast<uint32_t>(ch->tx.size());
}

VCISIM_EXPORT void vcisim_set_receive_fault(uint32_t dev_index, uint32_t can_index, int on) {
  Bus& bus = TheBus();
  std::lock_guard lock(bus.mu);
  if (Channel* ch = bus.Chan(dev_index, can_index)) ch->receive_fault = on != 0;
}

VCISIM_EXPORT void vcisim_set_transmit_fault(uint32_t dev_index, uint32_t can_index, int on) {
  Bus& bus = TheBus();
  std::lock_guard lock(bus.mu);
  // While on, VCI_Transmit fails before it stores anything in `tx` or calls the hook.
  if (Channel* ch = bus.Chan(dev_index, can_index)) ch->transmit_fault = on != 0;
}

VCISIM_EXPORT void vcisim_fail_next_opens(uint32_t dev_index, uint32_t count) {
  Bus& bus = TheBus();
  std::lock_guard lock(bus.mu);
  // Replaces what was left of an earlier count; 0 cancels it.
  if (dev_index < bus.adapters.size()) bus.adapters[dev_index].open_failures = count;
}

VCISIM_EXPORT void vcisim_set_err_info(uint32_t dev_index, uint32_t can_index, const VCI_ERR_INFO* info) {
  Bus& bus = TheBus();
  std::lock_guard lock(bus.mu);
  Channel* ch = bus.Chan(dev_index, can_index);
  if (ch != nullptr && info != nullptr) ch->err = *info;
}

VCISIM_EXPORT uint32_t vcisim_channel_state(uint32_t dev_index, uint32_t can_index) {
  Bus& bus = TheBus();
  std::lock_guard lock(bus.mu);
  Channel* ch = bus.Chan(dev_index, can_index);
  if (ch == nullptr) return 0;
  // Chan has already checked `dev_index`. The open flag belongs to the adapter, so all its
  // channels report the same.
  uint32_t s = bus.adapters[dev_index].open ? VCISIM_OPEN : 0;
  if (ch->initialised) s |= VCISIM_INITIALISED;
  if (ch->started) s |= VCISIM_STARTED;
  return s;
}

VCISIM_EXPORT int vcisim_init_config(uint32_t dev_index, uint32_t can_index, VCI_INIT_CONFIG* out) {
  Bus& bus = TheBus();
  std::lock_guard lock(bus.mu);
  Channel* ch = bus.Chan(dev_index, can_index);
  if (ch == nullptr || !ch->has_config || out == nullptr) return 0;
  *out = ch->config;
  return 1;
}

VCISIM_EXPORT uint32_t vcisim_calls(const char* function_name) {
  Bus& bus = TheBus();
  std::lock_guard lock(bus.mu);
  // Looked up with find, so asking about a name adds no entry.
  auto it = bus.calls.find(function_name ? function_name : "");
  return it == bus.calls.end() ? 0 : it->second;
}

VCISIM_EXPORT void vcisim_set_transmit_hook(vcisim_transmit_hook hook, void* user) {
  Bus& bus = TheBus();
  std::lock_guard lock(bus.mu);
  // Both change under one lock, so VCI_Transmit never pairs a new hook with old user data. A null
  // hook switches the calls off.
  bus.hook = hook;
  bus.hook_user = user;
}
