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

struct SourceFrame {
  std::string function;  // the full name (demangled); the loader's name where the debug
                         // information has none, "" when neither knows it
  std::string file;      // the source file path, "" when unknown
  int line = 0;          // the source line, 0 when unknown
};

// Up to `max` frames of the caller's stack as Backtrace counts them, each with its source
// file and line from the program's debug information (Boost.Stacktrace on libbacktrace).
// The first call reads the debug information, which takes a while: for fault records, not
// for log lines.
std::vector<SourceFrame> SourceBacktrace(int skip, int max);

}  // namespace vdr::platform
