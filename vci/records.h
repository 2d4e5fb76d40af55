// The records that cross the adapter library boundary, and the library's entry points.
//
// They are the library's binary interface: little-endian, laid out for a 32-bit
// process, every offset and padding byte fixed. VCI_CAN_OBJ is also the one CAN frame
// layout of the whole CAN side (channel loops, gateway codec, command protocol), used
// where no adapter is involved too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vdr::vci {

// An adapter is always opened and closed as this device type.
inline constexpr uint32_t kUsbCanDevType = 4;
// Marks a network gateway channel in the channel list; no library call is made for it.
inline constexpr uint32_t kNetGatewayDevType = 17;
// VCI_Receive's answer for a device fault (-1 as signed).
inline constexpr uint32_t kReceiveFault = 0xFFFFFFFFu;
// Size of the table VCI_FindUsbDevice2 is given.
inline constexpr int kMaxBoards = 50;

#pragma pack(push, 1)

// One CAN frame, 24 bytes. A frame the system builds is zero-filled before its fields
// are set; use MakeSendFrame.
struct VCI_CAN_OBJ {
  uint8_t ID;           // the terminal's bus address
  uint8_t Pad[3];       // 0 when sent; never read on receive
  uint32_t TimeStamp;   // filled by the library on receive
  uint8_t TimeFlag;
  uint8_t SendType;
  uint8_t RemoteFlag;   // non-zero: remote frame
  uint8_t ExternFlag;   // extended frame
  uint8_t DataLen;      // 8 in every frame the system sends
  uint8_t Data[8];
  uint8_t Reserved[3];
};

// Channel initialisation, 16 bytes.
struct VCI_INIT_CONFIG {
  uint32_t AccCode;
  uint32_t AccMask;
  uint32_t Reserved;
  uint8_t Filter;
  uint8_t Timing0;
  uint8_t Timing1;
  uint8_t Mode;
};

// One found adapter, 80 bytes. Only Can_Num and Str_Serial_Num are read.
struct VCI_BOARD_INFO {
  uint16_t hw_Version;
  uint16_t fw_Version;
  uint16_t dr_Version;
  uint16_t in_Version;
  uint16_t irq_Num;
  uint8_t Can_Num;
  uint8_t Str_Serial_Num[20];
  uint8_t str_hw_Type[40];
  uint8_t Pad;
  uint16_t Reserved[4];
};

// The error state of a channel, 8 bytes.
struct VCI_ERR_INFO {
  uint32_t ErrCode;
  uint8_t Passive_ErrData[3];
  uint8_t ArLost_ErrData;
};

// Controller status, 12 bytes.
struct VCI_CAN_STATUS {
  uint8_t ErrInterrupt;
  uint8_t regMode;
  uint8_t regStatus;
  uint8_t regALCapture;
  uint8_t regECCapture;
  uint8_t regEWLimit;
  uint8_t regRECounter;
  uint8_t regTECounter;
  uint32_t Reserved;
};

#pragma pack(pop)

static_assert(sizeof(VCI_CAN_OBJ) == 24);
static_assert(offsetof(VCI_CAN_OBJ, ID) == 0);
static_assert(offsetof(VCI_CAN_OBJ, TimeStamp) == 4);
static_assert(offsetof(VCI_CAN_OBJ, TimeFlag) == 8);
static_assert(offsetof(VCI_CAN_OBJ, SendType) == 9);
static_assert(offsetof(VCI_CAN_OBJ, RemoteFlag) == 10);
static_assert(offsetof(VCI_CAN_OBJ, ExternFlag) == 11);
static_assert(offsetof(VCI_CAN_OBJ, DataLen) == 12);
static_assert(offsetof(VCI_CAN_OBJ, Data) == 13);
static_assert(offsetof(VCI_CAN_OBJ, Reserved) == 21);

static_assert(sizeof(VCI_INIT_CONFIG) == 16);
static_assert(offsetof(VCI_INIT_CONFIG, AccMask) == 4);
static_assert(offsetof(VCI_INIT_CONFIG, Reserved) == 8);
static_assert(offsetof(VCI_INIT_CONFIG, Filter) == 12);
static_assert(offsetof(VCI_INIT_CONFIG, Timing0) == 13);
static_assert(offsetof(VCI_INIT_CONFIG, Timing1) == 14);
static_assert(offsetof(VCI_INIT_CONFIG, Mode) == 15);

static_assert(sizeof(VCI_BOARD_INFO) == 80);
static_assert(offsetof(VCI_BOARD_INFO, irq_Num) == 8);
static_assert(offsetof(VCI_BOARD_INFO, Can_Num) == 10);
static_assert(offsetof(VCI_BOARD_INFO, Str_Serial_Num) == 11);
static_assert(offsetof(VCI_BOARD_INFO, str_hw_Type) == 31);
static_assert(offsetof(VCI_BOARD_INFO, Pad) == 71);
static_assert(offsetof(VCI_BOARD_INFO, Reserved) == 72);

static_assert(sizeof(VCI_ERR_INFO) == 8);
static_assert(offsetof(VCI_ERR_INFO, Passive_ErrData) == 4);
static_assert(offsetof(VCI_ERR_INFO, ArLost_ErrData) == 7);

static_assert(sizeof(VCI_CAN_STATUS) == 12);
static_assert(offsetof(VCI_CAN_STATUS, regTECounter) == 7);
static_assert(offsetof(VCI_CAN_STATUS, Reserved) == 8);

// A frame for sending: zero-filled, DataLen 8, the given identifier and data bytes, and
// the adapter settings' frame format (RemoteFlag) and frame type (ExternFlag).
VCI_CAN_OBJ MakeSendFrame(uint8_t id, const uint8_t (&data)[8], uint8_t remote_flag = 0, uint8_t extern_flag = 0);

// Go-style %v renderings, "{ErrCode [a b c] d}", as written to the log.
std::string GoString(const VCI_ERR_INFO& e);
std::string GoString(const VCI_CAN_OBJ& f);

// The text of every non-zero byte of a serial-number field, in order.
std::string GetSerialNum(const uint8_t (&serial)[20]);

}  // namespace vdr::vci

// The library's exported functions, as our binding calls them. Every argument is a
// 32-bit word or a record by address; every result an unsigned 32-bit value.
extern "C" {
using VciOpenDeviceFn = uint32_t (*)(uint32_t DevType, uint32_t DevIndex, uint32_t Reserved);
using VciCloseDeviceFn = uint32_t (*)(uint32_t DevType, uint32_t DevIndex);
using VciInitCANFn = uint32_t (*)(uint32_t DevType, uint32_t DevIndex, uint32_t CANIndex,
                                  vdr::vci::VCI_INIT_CONFIG* pInitConfig);
using VciReadBoardInfoFn = uint32_t (*)(uint32_t DevType, uint32_t DevIndex, vdr::vci::VCI_BOARD_INFO* pInfo);
using VciReadErrInfoFn = uint32_t (*)(uint32_t DevType, uint32_t DevIndex, uint32_t CANIndex,
                                      vdr::vci::VCI_ERR_INFO* pErrInfo);
using VciReadCANStatusFn = uint32_t (*)(uint32_t DevType, uint32_t DevIndex, uint32_t CANIndex,
                                        vdr::vci::VCI_CAN_STATUS* pCANStatus);
using VciChannelFn = uint32_t (*)(uint32_t DevType, uint32_t DevIndex, uint32_t CANIndex);
using VciTransmitFn = uint32_t (*)(uint32_t DevType, uint32_t DevIndex, uint32_t CANIndex,
                                   vdr::vci::VCI_CAN_OBJ* pSend, uint32_t Len);
using VciReceiveFn = uint32_t (*)(uint32_t DevType, uint32_t DevIndex, uint32_t CANIndex,
                                  vdr::vci::VCI_CAN_OBJ* pReceive, uint32_t Len, int32_t WaitTime);
using VciDeviceReservedFn = uint32_t (*)(uint32_t DevType, uint32_t DevIndex, uint32_t Reserved);
using VciDeviceFn = uint32_t (*)(uint32_t DevType, uint32_t DevIndex);
using VciFindUsbDeviceFn = uint32_t (*)(vdr::vci::VCI_BOARD_INFO* pInfo);
}
