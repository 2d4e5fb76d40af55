/*
 * Builds outgoing frames, renders records for the log and turns a raw serial-number field into
 * text.
 */
#include "vci/records.h"

#include <cstring>
#include <vector>

#include "qellib/common/gofmt/gofmt.h"

namespace vdr::vci {

VCI_CAN_OBJ MakeSendFrame(uint8_t id, const uint8_t (&data)[8], uint8_t remote_flag, uint8_t extern_flag) {
  VCI_CAN_OBJ f;
  // Without this the fields not set below, such as SendType and Pad, would carry indeterminate
  // bytes to the adapter.
  std::memset(&f, 0, sizeof f);
  f.ID = id;
  f.RemoteFlag = remote_flag;
  f.ExternFlag = extern_flag;
  f.DataLen = 8;
  std::memcpy(f.Data, data, 8);
  return f;
}

namespace {
template <std::size_t N>
std::vector<uint8_t> Bytes(const uint8_t (&a)[N]) {
  return std::vector<uint8_t>(a, a + N);
}
}  // namespace

std::string GoString(const VCI_ERR_INFO& e) {
  return gofmt::Record(e.ErrCode, Bytes(e.Passive_ErrData), e.ArLost_ErrData);
}

std::string GoString(const VCI_CAN_OBJ& f) {
  return gofmt::Record(f.ID, Bytes(f.Pad), f.TimeStamp, f.TimeFlag, f.SendType, f.RemoteFlag, f.ExternFlag,
                       f.DataLen, Bytes(f.Data), Bytes(f.Reserved));
}

std::string GetSerialNum(const uint8_t (&serial)[20]) {
  std::string out;
  for (uint8_t b : serial) {
    // A zero is skipped and does not end the text: 'A', 0, 'B' gives "AB".
    if (b != 0) out.push_back(static_cast<char>(b));
  }
  return out;
}

}  // namespace vdr::vci
