/*
 * Keeps one process-wide box behind a mutex, with a queue of numbers and a counter of receive
 * calls for each line, and lets two sets of C functions work on it. The callersim_* setters fill
 * the box and mark it as configured; SW_Init reads the environment only while that mark is unset,
 * so a test has to configure the box before the service initialises. SW_ReceiveCID then takes
 * calls off the queues one at a time.
 */
#include "tools/callersim/callersim.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "qellib/common/nodestroy/nodestroy.h"

// C linkage keeps the names unmangled for a lookup by name, and default visibility exports them
// even from a build that hides symbols.
#define CALLERSIM_API extern "C" __attribute__((visibility("default")))

namespace {

struct Call {
  std::string number;
  int32_t result = 1;
};

struct Box {
  std::mutex mu;
  bool configured = false;  // by a test, so the environment is not read
  int32_t init_result = 1;
  int32_t lines = 1;
  int32_t set_type = -1;
  std::map<int32_t, std::deque<Call>> queued;
  std::map<int32_t, int32_t> receive_calls;
};

Box& B() {
  static vdr::NoDestroy<Box> box;  // never destroyed: the poll may call in while the process exits
  return *box;
}

// The caller holds the lock. An unset variable leaves the default in place, and atoi turns text
// that is no number into 0.
void ReadEnvironment(Box& b) {
  if (const char* v = std::getenv("CALLERSIM_LINES")) b.lines = std::atoi(v);
  if (const char* v = std::getenv("CALLERSIM_INIT")) b.init_result = std::atoi(v);
  if (const char* path = std::getenv("CALLERSIM_NUMBERS")) {
    std::ifstream in(path);
    std::string row;
    while (std::getline(in, row)) {
      std::istringstream fields(row);
      int32_t line = 0;
      std::string number;
      if (fields >> line >> number) b.queued[line].push_back({number, 1});
    }
  }
}

}  // namespace

CALLERSIM_API int32_t SW_Init(void) {
  std::lock_guard lk(B().mu);
  if (!B().configured) ReadEnvironment(B());
  return B().init_result;
}

CALLERSIM_API int32_t SW_Free(void) { return 1; }

CALLERSIM_API int32_t SW_GetCount(void) {
  std::lock_guard lk(B().mu);
  return B().lines;
}

CALLERSIM_API int32_t SW_SetType(int32_t lines) {
  std::lock_guard lk(B().mu);
  B().set_type = lines;
  return 1;
}

CALLERSIM_API int32_t SW_ReceiveCID(int32_t line, char* buf) {
  std::lock_guard lk(B().mu);
  // Counted before the queue is looked at, so polls that find nothing count too.
  ++B().receive_calls[line];
  auto& q = B().queued[line];
  if (q.empty()) return 0;
  Call c = q.front();
  q.pop_front();
  // A number of 20 digits loses its last five, which leaves room for the zero byte.
  const size_t n = std::min<size_t>(c.number.size(), 15);
  std::memcpy(buf, c.number.data(), n);
  buf[n] = '\0';
  return c.result;
}

CALLERSIM_API void callersim_reset(void) {
  std::lock_guard lk(B().mu);
  B().configured = true;
  B().init_result = 1;
  B().lines = 1;
  B().set_type = -1;
  B().queued.clear();
  B().receive_calls.clear();
}

CALLERSIM_API void callersim_set_init_result(int32_t result) {
  std::lock_guard lk(B().mu);
  B().configured = true;
  B().init_result = result;
}

CALLERSIM_API void callersim_set_line_count(int32_t lines) {
  std::lock_guard lk(B().mu);
  B().configured = true;
  B().lines = lines;
}

CALLERSIM_API void callersim_queue(int32_t line, const char* number, int32_t result) {
  std::lock_guard lk(B().mu);
  B().configured = true;
  B().queued[line].push_back({number ? number : "", result});
}

CALLERSIM_API int32_t callersim_receive_calls(int32_t line) {
  std::lock_guard lk(B().mu);
  // Uses find, not [], so asking about a line that was never polled adds no entry.
  auto it = B().receive_calls.find(line);
  return it == B().receive_calls.end() ? 0 : it->second;
}

CALLERSIM_API int32_t callersim_set_type_arg(void) {
  std::lock_guard lk(B().mu);
  return B().set_type;
}
