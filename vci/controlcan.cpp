/*
 * Forwards each adapter call along one path: the public method picks the function type and its
 * LazyProc, Call asks Resolve for the address, and Resolve asks Load for the library handle.
 * Handle and addresses are cached in atomics, so an entry point that is already resolved is called
 * without a lock. An Error means the library function was not reached; whatever it returned, 0
 * included, is an ok result the caller still has to judge. The process-wide binding at the end has
 * its own mutex, apart from the load lock.
 */
#include "vci/controlcan.h"

#include <utility>
#include "qellib/common/nodestroy/nodestroy.h"
#include "qellib/platform/library.h"

namespace vdr::vci {

ControlCan::ControlCan(std::string dll_path) : path_(std::move(dll_path)) {}

ControlCan::~ControlCan() = default;

// A failed load is not remembered, so a library that appears later is still found.
Result<void*> ControlCan::Load() {
  if (void* h = ModVci.load(std::memory_order_acquire)) return h;
  std::lock_guard lock(load_mu_);
  // Another thread may have finished loading while this one waited for the lock; without the
  // second look the library would be loaded again.
  if (void* h = ModVci.load(std::memory_order_acquire)) return h;
  auto h = platform::LoadLibrary(path_);
  if (!h.ok()) return Error("Failed to load " + path_ + ": " + h.error().Text());
  ModVci.store(h.value(), std::memory_order_release);
  return h.value();
}

// Takes no lock of its own: two threads at the same first call may both look the symbol up, and
// both store the same address.
Result<void*> ControlCan::Resolve(LazyProc& proc) {
  if (void* p = proc.addr.load(std::memory_order_acquire)) return p;
  auto lib = Load();
  if (!lib.ok()) return lib.error();
  void* p = platform::FindSymbol(lib.value(), proc.name);
  if (p == nullptr) {
    return Error(std::string("Failed to find ") + proc.name + " procedure in " + path_);
  }
  proc.addr.store(p, std::memory_order_release);
  return p;
}

// Fn must match the exported function exactly, because the cast from void* checks nothing. Args
// are taken by value, so a record pointer reaches the library as given and it works directly on
// the caller's record.
template <class Fn, class... Args>
Result<uint32_t> ControlCan::Call(LazyProc& proc, Args... args) {
  auto p = Resolve(proc);
  if (!p.ok()) return p.error();
  return reinterpret_cast<Fn>(p.value())(args...);
}

Result<uint32_t> ControlCan::VCIOpenDevice(uint32_t DevType, uint32_t DevIndex, uint32_t Reserved) {
  return Call<VciOpenDeviceFn>(Func.ProcVciOpenDevice, DevType, DevIndex, Reserved);
}
Result<uint32_t> ControlCan::VciCloseDevice(uint32_t DevType, uint32_t DevIndex) {
  return Call<VciCloseDeviceFn>(Func.ProcVciCloseDevice, DevType, DevIndex);
}
Result<uint32_t> ControlCan::VciInitCAN(uint32_t DevType, uint32_t DevIndex, uint32_t CANIndex,
                                        VCI_INIT_CONFIG* pInitConfig) {
  return Call<VciInitCANFn>(Func.ProcVciInitCAN, DevType, DevIndex, CANIndex, pInitConfig);
}
Result<uint32_t> ControlCan::VciReadBoardInfo(uint32_t DevType, uint32_t DevIndex, VCI_BOARD_INFO* pInfo) {
  return Call<VciReadBoardInfoFn>(Func.ProcVciReadBoardInfo, DevType, DevIndex, pInfo);
}
Result<uint32_t> ControlCan::VciReadErrInfo(uint32_t DevType, uint32_t DevIndex, uint32_t CANIndex,
                                            VCI_ERR_INFO* pErrInfo) {
  return Call<VciReadErrInfoFn>(Func.ProcVciReadErrInfo, DevType, DevIndex, CANIndex, pErrInfo);
}
Result<uint32_t> ControlCan::VciReadCANStatus(uint32_t DevType, uint32_t DevIndex, uint32_t CANIndex,
                                              VCI_CAN_STATUS* pCANStatus) {
  return Call<VciReadCANStatusFn>(Func.ProcVciReadCANStatus, DevType, DevIndex, CANIndex, pCANStatus);
}
Result<uint32_t> ControlCan::VciGetReceiveNum(uint32_t DevType, uint32_t DevIndex, uint32_t CANIndex) {
  // Four channel calls share this function type, so only the LazyProc tells them apart; a wrong
  // one would compile and call another function.
  return Call<VciChannelFn>(Func.ProcVciGetReceiveNum, DevType, DevIndex, CANIndex);
}
Result<uint32_t> ControlCan::VciClearBuffer(uint32_t DevType, uint32_t DevIndex, uint32_t CANIndex) {
  return Call<VciChannelFn>(Func.ProcVciClearBuffer, DevType, DevIndex, CANIndex);
}
Result<uint32_t> ControlCan::VciStartCAN(uint32_t DevType, uint32_t DevIndex, uint32_t CANIndex) {
  return Call<VciChannelFn>(Func.ProcVciStartCAN, DevType, DevIndex, CANIndex);
}
Result<uint32_t> ControlCan::VciResetCAN(uint32_t DevType, uint32_t DevIndex, uint32_t CANIndex) {
  return Call<VciChannelFn>(Func.ProcVciResetCAN, DevType, DevIndex, CANIndex);
}
Result<uint32_t> ControlCan::VciTransmit(uint32_t DevType, uint32_t DevIndex, uint32_t CANIndex, VCI_CAN_OBJ* pSend,
                                         uint32_t Len) {
  return Call<VciTransmitFn>(Func.ProcVciTransmit, DevType, DevIndex, CANIndex, pSend, Len);
}
Result<uint32_t> ControlCan::VciReceive(uint32_t DevType, uint32_t DevIndex, uint32_t CANIndex, VCI_CAN_OBJ* pReceive,
                                        uint32_t Len, int32_t WaitTime) {
  // A device fault arrives as an ok result holding kReceiveFault, so test for it before using the
  // value as a frame count.
  return Call<VciReceiveFn>(Func.ProcVciReceive, DevType, DevIndex, CANIndex, pReceive, Len, WaitTime);
}
Result<uint32_t> ControlCan::VciResumeConfig(uint32_t DevType, uint32_t DevIndex, uint32_t Reserved) {
  return Call<VciDeviceReservedFn>(Func.ProcVciResumeConfig, DevType, DevIndex, Reserved);
}
Result<uint32_t> ControlCan::VciConnectDevice(uint32_t DevType, uint32_t DevIndex) {
  return Call<VciDeviceFn>(Func.ProcVciConnectDevice, DevType, DevIndex);
}
Result<uint32_t> ControlCan::VciUsbDeviceReset(uint32_t DevType, uint32_t DevIndex, uint32_t Reserved) {
  return Call<VciDeviceReservedFn>(Func.ProcVciUsbDeviceReset, DevType, DevIndex, Reserved);
}
Result<uint32_t> ControlCan::VciFindUsbDevice(VCI_BOARD_INFO* pInfo) {
  return Call<VciFindUsbDeviceFn>(Func.ProcVciFindUsbDevice, pInfo);
}
Result<uint32_t> ControlCan::VciFindUsbDevice2(VCI_BOARD_INFO* pInfo) {
  // No size is passed along: the table of kMaxBoards records takes 50 * 80 = 4000 bytes, which the
  // caller must provide.
  return Call<VciFindUsbDeviceFn>(Func.ProcVciFindUsbDevice2, pInfo);
}

std::shared_ptr<ControlCan> InitVCI(std::string dll_path) {
  return std::make_shared<ControlCan>(std::move(dll_path));
}

namespace {
std::mutex g_ctl_mu;
// Never destroyed: channel threads may still call the adapter while the process exits.
NoDestroy<std::shared_ptr<ControlCan>> g_ctl_holder;
std::shared_ptr<ControlCan>& g_ctl = *g_ctl_holder;
}  // namespace

// Hands out a copy, so a binding in use outlives its replacement by SetCtl. The copy is empty
// until a binding has been set.
std::shared_ptr<ControlCan> Ctl() {
  std::lock_guard lock(g_ctl_mu);
  return g_ctl;
}

void SetCtl(std::shared_ptr<ControlCan> ctl) {
  std::lock_guard lock(g_ctl_mu);
  g_ctl = std::move(ctl);
}

}  // namespace vdr::vci
