#include "qellib/platform/backtrace.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>

namespace vdr::platform {

[[gnu::noinline]] std::vector<StackFrame> Backtrace(int skip, int max) {
  constexpr int kDepth = 64;
  void* addrs[kDepth];
  const int n = ::backtrace(addrs, kDepth);
  char** syms = ::backtrace_symbols(addrs, n);
  // The caller's frame is the one holding our return address. Usually that is frame 1
  // (frame 0 is this function), but a sanitizer's interceptor of backtrace() adds a frame.
  int first = 1;
  for (int k = 0; k < n; ++k) {
    if (addrs[k] == __builtin_return_address(0)) {
      first = k;
      break;
    }
  }
  std::vector<StackFrame> out;
  for (int k = first + (skip > 0 ? skip : 0); k < n && static_cast<int>(out.size()) < max; ++k) {
    StackFrame f;
    f.symbol = syms ? syms[k] : "?";
    f.function = f.symbol;
    const std::string& sym = f.symbol;
    auto open = sym.find('(');
    auto plus = sym.find('+', open == std::string::npos ? 0 : open);
    f.object = open == std::string::npos ? sym : sym.substr(0, open);
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
      std::string mangled = sym.substr(open + 1, plus - open - 1);
      int status = 0;
      char* dem = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
      f.function = status == 0 && dem ? dem : mangled;
      std::free(dem);
      f.offset = sym.substr(plus + 1, sym.find(')', plus) - plus - 1);
    }
    out.push_back(std::move(f));
  }
  std::free(syms);
  return out;
}

}  // namespace vdr::platform
