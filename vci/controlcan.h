// The binding of the USB-CAN adapter library.
//
// InitVCI makes a ControlCan for a library path; nothing is loaded then. The library is
// loaded by the first call of any entry point, and each entry point is resolved at its
// own first call. A library or entry point that is missing comes back as an Error from
// that call (and from every later one, until it can be found), never as a crash.
// Each method passes its arguments unchanged and returns the function's 32-bit result.
// The methods hold no lock around the call: the library is relied on to accept calls for
// different channels from different threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "qellib/common/result/result.h"
#include "vci/records.h"

namespace vdr::vci {

class ControlCan {
 public:
  explicit ControlCan(std::string dll_path);
  ~ControlCan();  // the library stays loaded for the life of the process
  ControlCan(const ControlCan&) = delete;
  ControlCan& operator=(const ControlCan&) = delete;

  const std::string& DLLPath() const { return path_; }

  Result<uint32_t> VCIOpenDevice(uint32_t DevType, uint32_t DevIndex, uint32_t Reserved);
  Result<uint32_t> VciCloseDevice(uint32_t DevType, uint32_t DevIndex);
  Result<uint32_t> VciInitCAN(uint32_t DevType, uint32_t DevIndex, uint32_t CANIndex, VCI_INIT_CONFIG* pInitConfig);
  Result<uint32_t> VciReadBoardInfo(uint32_t DevType, uint32_t DevIndex, VCI_BOARD_INFO* pInfo);
  Result<uint32_t> VciReadErrInfo(uint32_t DevType, uint32_t DevIndex, uint32_t CANIndex, VCI_ERR_INFO* pErrInfo);
  Result<uint32_t> VciReadCANStatus(uint32_t DevType, uint32_t DevIndex, uint32_t CANIndex, VCI_CAN_STATUS* pCANStatus);
  Result<uint32_t> VciGetReceiveNum(uint32_t DevType, uint32_t DevIndex, uint32_t CANIndex);
  Result<uint32_t> VciClearBuffer(uint32_t DevType, uint32_t DevIndex, uint32_t CANIndex);
  Result<uint32_t> VciStartCAN(uint32_t DevType, uint32_t DevIndex, uint32_t CANIndex);
  Result<uint32_t> VciResetCAN(uint32_t DevType, uint32_t DevIndex, uint32_t CANIndex);
  Result<uint32_t> VciTransmit(uint32_t DevType, uint32_t DevIndex, uint32_t CANIndex, VCI_CAN_OBJ* pSend, uint32_t Len);
  Result<uint32_t> VciReceive(uint32_t DevType, uint32_t DevIndex, uint32_t CANIndex, VCI_CAN_OBJ* pReceive,
                              uint32_t Len, int32_t WaitTime);
  Result<uint32_t> VciResumeConfig(uint32_t DevType, uint32_t DevIndex, uint32_t Reserved);
  Result<uint32_t> VciConnectDevice(uint32_t DevType, uint32_t DevIndex);
  Result<uint32_t> VciUsbDeviceReset(uint32_t DevType, uint32_t DevIndex, uint32_t Reserved);
  Result<uint32_t> VciFindUsbDevice(VCI_BOARD_INFO* pInfo);
  Result<uint32_t> VciFindUsbDevice2(VCI_BOARD_INFO* pInfo);

 private:
  // One entry point, resolved at its first call.
  struct LazyProc {
    const char* name;
    std::atomic<void*> addr{nullptr};
  };
  // The entry points, in the library's order.
  struct DLLFunc {
    LazyProc ProcVciOpenDevice{"VCI_OpenDevice"};
    LazyProc ProcVciCloseDevice{"VCI_CloseDevice"};
    LazyProc ProcVciInitCAN{"VCI_InitCAN"};
    LazyProc ProcVciReadBoardInfo{"VCI_ReadBoardInfo"};
    LazyProc ProcVciReadErrInfo{"VCI_ReadErrInfo"};
    LazyProc ProcVciReadCANStatus{"VCI_ReadCANStatus"};
    LazyProc ProcVciGetReceiveNum{"VCI_GetReceiveNum"};
    LazyProc ProcVciClearBuffer{"VCI_ClearBuffer"};
    LazyProc ProcVciStartCAN{"VCI_StartCAN"};
    LazyProc ProcVciResetCAN{"VCI_ResetCAN"};
    LazyProc ProcVciTransmit{"VCI_Transmit"};
    LazyProc ProcVciReceive{"VCI_Receive"};
    LazyProc ProcVciResumeConfig{"VCI_ResumeConfig"};
    LazyProc ProcVciConnectDevice{"VCI_ConnectDevice"};
    LazyProc ProcVciUsbDeviceReset{"VCI_UsbDeviceReset"};
    LazyProc ProcVciFindUsbDevice{"VCI_FindUsbDevice"};
    LazyProc ProcVciFindUsbDevice2{"VCI_FindUsbDevice2"};
  };

  Result<void*> Load();
  Result<void*> Resolve(LazyProc& proc);
  template <class Fn, class... Args>
  Result<uint32_t> Call(LazyProc& proc, Args... args);

  std::string path_;
  std::mutex load_mu_;
  std::atomic<void*> ModVci{nullptr};
  DLLFunc Func;
};

// A new binding for the library at `dll_path`, every entry point unresolved.
std::shared_ptr<ControlCan> InitVCI(std::string dll_path);

// The process-wide binding, set by the channel set-up in USB mode; empty otherwise.
std::shared_ptr<ControlCan> Ctl();
void SetCtl(std::shared_ptr<ControlCan> ctl);

}  // namespace vdr::vci
