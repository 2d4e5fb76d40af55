// The turnstile's swipe decision: a customer wristband passes the entrance when the gate's
// sex rule allows it and a bill can be found or opened for it (the passage is recorded on
// the bill), the exit only without an open bill; floor manager and small-item staff cards
// always pass. Every cloud call goes without an operator.
#pragma once

#include <string>

#include "qellib/common/jsonx/record.h"
#include "vodaderav/data/local/gate_api.h"

namespace vdr::work {

// The answer; JSON keys equal the field names.
struct AskGate {
  std::string AcsRes;    // "1" open, "3" refuse
  std::string ActIndex;  // always "0"
  std::string Time;      // always "1"
};
VDR_JSON(AskGate, AcsRes, ActIndex, Time)

inline constexpr const char* kGateOpen = "1";
inline constexpr const char* kGateRefuse = "3";

// Never fails: every unknown card and every cloud error (also an unreadable gate
// configuration or bill list) refuses.
AskGate SwipeCard(const local::GateApiDTO& gateApiDTO);

}  // namespace vdr::work
