// Call types (the terminals' call menu) and call-bell registrations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qellib/common/jsonx/record.h"
#include "qellib/common/concurrent/concurrent_map.h"
#include "vodaderav/service/call.h"
#include "vodaderav/service/rcc_call.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::data {

// Bell id → registration. The loader stores; the bell registration also replaces and
// deletes entries.
inline NoDestroy<concurrent::ConcurrentMap<std::string, service::RccCall>> RccCallMapHolder;
inline concurrent::ConcurrentMap<std::string, service::RccCall>& RccCallMap = *RccCallMapHolder;
struct RccCallGroup {
  std::string Group;  // terminal address
  std::vector<service::RccCall> Data;
};
VDR_JSON_NAMED(RccCallGroup, (Group, "group"), (Data, "data"))

// The call types (cancel line first) and the call checksum.
void InitCall(bool isFirst);
// The call-bell registrations.
void InitRccCall(bool isFirst);

std::vector<service::Call> GetCall();
std::optional<service::Call> GetCallByType(const std::string& type);
std::optional<service::Call> GetCallByIndex(uint8_t index);
std::optional<service::RccCall> GetRccCallByLingID(const std::string& lingID);
std::vector<service::RccCall> GetRccCallByAddress(uint8_t address);
std::optional<service::RccCall> GetRccCallByAddressAndIoc(const std::string& address, int64_t loc);
std::vector<RccCallGroup> GetAllRccCallGroupByAddress();

}  // namespace vdr::data
