// The call-bell registration mode: one process-wide record, made at start-up's terminal
// preparation and replaced whole by the REST setter; memory only.
#pragma once

#include <cstdint>
#include <memory>

#include "qellib/common/jsonx/jsonx.h"

namespace vdr::work {

struct RccCallRegisterModel {
  int64_t RegisterType = 0;  // 0: the receiving terminal imports, bound to the bind terminal; 1: each to itself
  bool IsRegisterModel = false;
  uint8_t ReceiveAddress = 8;
  uint8_t BindAddress = 8;
};
VDR_JSON_NAMED(RccCallRegisterModel, (RegisterType, "registerType"), (IsRegisterModel, "isRegisterModel"),
               (ReceiveAddress, "receiveAddress"), (BindAddress, "bindAddress"))

// {0, false, 8, 8}.
RccCallRegisterModel initRccCallRegModel();

// The current record (the start-up one until replaced).
std::shared_ptr<const RccCallRegisterModel> RccCallRegModel();
void SetRccCallRegModel(RccCallRegisterModel m);

}  // namespace vdr::work
