// The calling thread's stack, for panic reports and fatal log lines.
#pragma once

#include <string>
#include <vector>

namespace vdr::platform {

struct StackFrame {
  std::string symbol;    // the loader's line for the frame, as it stands
  std::string function;  // demangled where the name is a C++ one, else the raw name or line
  std::string object;    // the executable or library path ("" when unknown)
  std::string offset;    // the offset within the function ("0x1a"; "" when unknown)
};

// Up to `max` frames of the caller's stack. `skip` leaves out that many frames above this
// function (0 starts at the function that calls Backtrace).
std::vector<StackFrame> Backtrace(int skip, int max);

}  // namespace vdr::platform
