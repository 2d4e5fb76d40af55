// How the service reaches the CAN bus: USB-CAN adapters through the adapter library, or
// network CAN gateways over TCP when any configured channel is a gateway (device type 17).
//
// Start-up calls InitVci and, when it succeeds, InitCan; the console's CAN reset calls
// InitCan again, which first closes the running channels of each adapter it sets up. Close
// releases everything at shut-down.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qellib/common/jsonx/record.h"
#include "qellib/common/result/result.h"
#include "vci/records.h"
#include "vodaderav/service/canlist.h"

namespace vdr::can {

inline constexpr const char* kUsbCan = "usbcan";
inline constexpr const char* kNetCan = "netcan";

// One found adapter, or one connected gateway.
struct CanInfo {
  uint32_t DevType = 0;  // 4 adapter, 17 gateway
  uint32_t DevIndex = 0;
  uint8_t CanNum = 0;
  std::string SerialNum;  // adapter serial number, or the gateway's IP address
  bool IsOpen = false;
};

// One line of the console's adapter list.
struct UsbCanRes {
  std::string Type;  // "USB_CAN2" or "CANET-II"
  uint32_t Index = 0;
  std::string SerialNum;
  bool IsOpen = false;
  bool Num1State = false;
  bool Num2State = false;
};
VDR_JSON_NAMED(UsbCanRes, (Type, "type"), (Index, "index"), (SerialNum, "serialNum"), (IsOpen, "isOpen"),
               (Num1State, "num1State"), (Num2State, "num2State"))

class CanCtl {
 public:
  std::string CanType = kUsbCan;

  std::vector<CanInfo> Cans() const;
  void AddCan(CanInfo c);
  void SetOpen(uint32_t devIndex);
  // Lists a connected gateway once per IP.
  void registerNetCan(const std::string& ip);
  std::vector<UsbCanRes> GetCanInfo() const;

 private:
  mutable std::mutex mu_;
  std::vector<CanInfo> cans_;
};

// The process-wide record, made anew by InitVci.
std::shared_ptr<CanCtl> Can();

// The adapter library's path: "/ControlCAN.so" in test mode, "./ControlCAN.so" otherwise.
std::string LibraryPath(bool isDebug);
// Makes the connection manager, chooses the mode and, for adapters, binds the library and
// lists the adapters. The library path can be given (tests); empty follows LibraryPath.
Status InitVci(bool isDebug, const std::string& libraryPath = "");
// Opens and starts the channels (adapters), or starts the gateway listeners. Every failure
// is logged.
void InitCan();
// Stops every channel and closes every opened adapter (gateway mode: stops the server,
// which ends the process).
void Close();

// The configured channels of one adapter, or the matching error.
Result<std::vector<service::CanInfo>> matchCan(const CanInfo& findCan, bool isManyCan);
// The channel initialisation from the adapter settings, with its log lines.
vci::VCI_INIT_CONFIG initCanConfig();
// Timing0/Timing1 for a baud rate in kbit/s; false for a rate the table lacks.
bool BaudTiming(int64_t kbps, uint8_t& timing0, uint8_t& timing1);
// "{AccCode AccMask Reserved Filter Timing0 Timing1 Mode}" in decimal.
std::string InitConfigText(const vci::VCI_INIT_CONFIG& c);

}  // namespace vdr::can
