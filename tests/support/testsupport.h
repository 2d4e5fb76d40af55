// Shared test fixtures: a temporary working directory, a fake clock, log capture.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qellib/common/clock/clock.h"
#include "qellib/common/qellog/qellog.h"

namespace vdr::testkit {

// Makes a fresh temporary directory and makes it the working directory for the life of
// the object; the previous working directory comes back and the directory is removed.
class TempWorkDir {
 public:
  TempWorkDir();
  ~TempWorkDir();
  const std::filesystem::path& Path() const { return dir_; }
  // Writes a file relative to the directory, creating parents.
  void WriteFile(const std::string& rel, const std::string& content) const;
  std::string ReadFile(const std::string& rel) const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path old_;
};

// Installs a FakeClock for the life of the object (steady time held or the machine's).
class FakeClockScope {
 public:
  explicit FakeClockScope(clock::TimePoint start = clock::SystemClock::now(),
                          clock::FakeClock::Steady steady = clock::FakeClock::Steady::kReal);
  ~FakeClockScope();
  clock::FakeClock& operator*() { return *clock_; }
  clock::FakeClock* operator->() { return clock_.get(); }

 private:
  std::shared_ptr<clock::FakeClock> clock_;
};

// Records every logged message while alive.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> Messages() const;
  std::vector<std::pair<qellog::Level, std::string>> Entries() const;
  bool Contains(const std::string& needle) const;
  // Waits until a message containing `needle` has been logged (woken by each message;
  // the timeout only ends a failing test).
  bool WaitFor(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Waits until at least n messages contain `needle`.
  bool WaitForCount(const std::string& needle, int n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  int Count(const std::string& needle) const;

 private:
  int CountLocked(const std::string& needle) const;
  int id_;
  mutable std::mutex mu_;
  mutable std::condition_variable logged_;
  std::vector<std::pair<qellog::Level, std::string>> entries_;
};

// Standard output and standard error captured as GoogleTest captures them, with the lines
// that the logger's writers still hold written first: lines handed over before the capture
// are not in it, those handed over before its end are.
void CaptureStdout();
std::string CapturedStdout();
void CaptureStderr();
std::string CapturedStderr();

// Writes the log to its day files in the working directory's log folder for the life of
// the object, as the service does; the log goes back to standard output after it.
class LogFilesScope {
 public:
  LogFilesScope() { qellog::InitLogger(false); }
  ~LogFilesScope() { qellog::InitLogger(true); }
  LogFilesScope(const LogFilesScope&) = delete;
  LogFilesScope& operator=(const LogFilesScope&) = delete;
  // The bytes of the log folder's files so far.
  uint64_t Bytes() const;
};

// The sum of the numbers told by the messages that match one of `patterns` whole
// (ECMAScript, the number as the first group): the counts that episode-end lines account for.
uint64_t SumTold(const LogCapture& log, const std::vector<std::string>& patterns);
// Waits until SumTold reaches `want`; false when it has not within `timeout`.
bool WaitTold(const LogCapture& log, const std::vector<std::string>& patterns, uint64_t want,
              std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Makes qellog::Exit throw qellog::ExitCalled for the life of the object.
class ExitTrap {
 public:
  ExitTrap();
  ~ExitTrap();
};

// A free TCP port, which no other test process on this machine is handed until about
// 12,000 more have been: taken in turn from below the kernel's ephemeral range, so
// neither bind(0) nor an outgoing connection takes it before the test's program binds it.
// Only for a port that must be named before anything listens on it: the real binary's and
// the local broker's listeners, which take their ports from the configuration, mosquitto,
// and a port where nothing may listen. A server started in the test itself listens on
// port 0 and is asked for its port.
int FreePort();

// A TCP connection to 127.0.0.1:`port` from the loopback address `from` ("127.0.0.7": a
// host of the LAN of its own); its descriptor, or -1 when it could not be bound or made.
int DialFrom(const std::string& from, int port);

// Root of the source tree and of the build tree (set by the test runner's environment).
std::string SourceDir();
std::string BinaryDir();

// The simulated adapter library (tools/vcisim) of this build, to load by path. A test
// that drives it links the `vcisim` target and includes tools/vcisim/vcisim.h.
std::string VcisimPath();

// False in an address or thread sanitizer build, whose allocator keeps freed memory and
// shadow pages of its own: the process's resident memory then says nothing of what the
// code under test holds, and tests that measure it skip those checks.
constexpr bool ResidentMemoryIsMeasurable() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return false;
#else
  return true;
#endif
#else
  return true;
#endif
}

}  // namespace vdr::testkit
