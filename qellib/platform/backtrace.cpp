#include "qellib/platform/backtrace.h"

// The libbacktrace back end of Boost.Stacktrace reads source files and lines from the
// debug information; libbacktrace comes with the compiler (see this package's CMake).
#define BOOST_STACKTRACE_USE_BACKTRACE
#include <boost/stacktrace.hpp>

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>

#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::platform {
namespace {

// The loader's line for each return address, looked up once. backtrace_symbols asks the
// loader (dladdr) per frame, which walks the executable's whole symbol table when the
// address has no exported name: an error line's stack cost more than the rest of its work.
// Return addresses are few (code does not move), so the table stays small; it stops
// growing at kMaxKnown entries and asks the loader again for the rest.
constexpr size_t kMaxKnown = 1 << 16;
std::mutex known_mu;
NoDestroy<std::unordered_map<void*, std::string>> known_holder;  // lines may be logged at exit

std::vector<std::string> SymbolLines(void* const* addrs, int n) {
  std::vector<std::string> out(static_cast<size_t>(n));
  std::vector<int> missing;
  auto& known = *known_holder;
  {
    std::lock_guard lk(known_mu);
    for (int k = 0; k < n; ++k) {
      auto it = known.find(addrs[k]);
      if (it != known.end()) out[k] = it->second;
      else missing.push_back(k);
    }
  }
  if (missing.empty()) return out;
  std::vector<void*> ask;
  for (int k : missing) ask.push_back(addrs[k]);
  char** syms = ::backtrace_symbols(ask.data(), static_cast<int>(ask.size()));
  std::lock_guard lk(known_mu);
  for (size_t i = 0; i < missing.size(); ++i) {
    std::string line = syms ? syms[i] : "?";
    if (syms && known.size() < kMaxKnown) known.emplace(ask[i], line);
    out[missing[i]] = std::move(line);
  }
  std::free(syms);
  return out;
}

// The function, object and offset of a frame from the loader's line
// "object(mangled+0x1a) [0x...]".
void Parse(StackFrame& f) {
  const std::string& sym = f.symbol;
  f.function = sym;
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
}

}  // namespace

[[gnu::noinline]] std::vector<StackFrame> Backtrace(int skip, int max) {
  constexpr int kDepth = 64;
  void* addrs[kDepth];
  const int n = ::backtrace(addrs, kDepth);
  const std::vector<std::string> syms = SymbolLines(addrs, n);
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
    f.symbol = syms[k];
    Parse(f);
    out.push_back(std::move(f));
  }
  return out;
}

[[gnu::noinline]] std::vector<SourceFrame> SourceBacktrace(int skip, int max) {
  if (max <= 0) return {};
  // Boost counts this function as frame 0.
  const boost::stacktrace::stacktrace trace(1 + static_cast<std::size_t>(skip > 0 ? skip : 0),
                                            static_cast<std::size_t>(max));
  // Each frame holds a return address, which may already belong to the next line (or,
  // after a call that never returns, the next function): the call is the byte before.
  std::vector<void*> calls;
  for (const auto& fr : trace) calls.push_back(static_cast<char*>(const_cast<void*>(fr.address())) - 1);
  const std::vector<std::string> syms = SymbolLines(calls.data(), static_cast<int>(calls.size()));
  std::vector<SourceFrame> out;
  for (std::size_t k = 0; k < calls.size(); ++k) {
    const boost::stacktrace::frame call(calls[k]);
    SourceFrame f{call.name(), call.source_file(), static_cast<int>(call.source_line())};
    if (f.function.empty()) {
      StackFrame loader;
      loader.symbol = syms[k];
      Parse(loader);
      if (!loader.offset.empty()) f.function = loader.function;  // a name, not the whole line
    }
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace vdr::platform
