/*
 * Gives tests their surroundings through scope objects: the constructor changes something
 * process-wide (the working directory, the clock source, the log observer, the exit hook) and the
 * destructor undoes it. Log text reaches the tests by two paths. Observed messages go into a list
 * under a mutex, which the counting and waiting functions read; the output captures and the log
 * folder's size flush the logger before they look.
 */
#include "tests/support/testsupport.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

namespace vdr::testkit {

TempWorkDir::TempWorkDir() {
  old_ = std::filesystem::current_path();
  std::string tmpl = (std::filesystem::temp_directory_path() / "vdrtest-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in its argument, so it needs a writable,
  // null-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  char* made = mkdtemp(buf.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  dir_ = made;
  std::filesystem::current_path(dir_);
}

TempWorkDir::~TempWorkDir() {
  std::error_code ec;
  // The old directory comes back before the removal, so the process does not stand in a deleted
  // one. The error_code forms keep the destructor from throwing.
  std::filesystem::current_path(old_, ec);
  std::filesystem::remove_all(dir_, ec);
}

void TempWorkDir::WriteFile(const std::string& rel, const std::string& content) const {
  auto p = dir_ / rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << content;
}

std::string TempWorkDir::ReadFile(const std::string& rel) const {
  std::ifstream in(dir_ / rel, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

uint64_t LogFilesScope::Bytes() const {
  qellog::FlushOutput();  // the lines the file's writer still holds count too
  uint64_t n = 0;
  std::error_code ec;
  // With an error code, a missing log folder gives an empty loop and a sum of 0 instead of an
  // exception.
  for (const auto& e : std::filesystem::directory_iterator(qellog::kLogSavePath, ec))
    if (e.is_regular_file()) n += e.file_size();
  return n;
}

uint64_t SumTold(const LogCapture& log, const std::vector<std::string>& patterns) {
  std::vector<std::regex> res(patterns.begin(), patterns.end());
  uint64_t n = 0;
  std::smatch m;
  // A message is added once for each pattern it matches, so overlapping patterns count it twice.
  // Messages telling 3 and 4 give 7.
  for (const auto& text : log.Messages())
    for (const auto& re : res)
      if (std::regex_match(text, m, re)) n += std::stoull(m[1]);
  return n;
}

bool WaitTold(const LogCapture& log, const std::vector<std::string>& patterns, uint64_t want,
              std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The sum must be equal to the wanted one: once it overshoots, the wait runs to its time-out
    // and fails. It is looked at before the deadline, so a zero time-out still checks once.
    if (SumTold(log, patterns) == want) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

FakeClockScope::FakeClockScope(clock::TimePoint start, clock::FakeClock::Steady steady)
    : clock_(std::make_shared<clock::FakeClock>(start, steady)) {
  clock::SetSource(clock_);
}

// Waits still under way (a thread the test did not stop) go on on the real clock.
FakeClockScope::~FakeClockScope() {
  clock::SetSource(nullptr);
  clock_->Detach();
}

void CaptureStdout() {
  qellog::FlushOutput();
  testing::internal::CaptureStdout();
}
std::string CapturedStdout() {
  qellog::FlushOutput();
  return testing::internal::GetCapturedStdout();
}
void CaptureStderr() {
  qellog::FlushOutput();
  testing::internal::CaptureStderr();
}
std::string CapturedStderr() {
  qellog::FlushOutput();
  return testing::internal::GetCapturedStderr();
}

LogCapture::LogCapture() {
  id_ = qellog::AddObserver([this](qellog::Level l, const std::string& m) {
    {
      // The inner block releases the mutex before the notification, so a woken waiter does not run
      // straight into it.
      std::lock_guard lk(mu_);
      entries_.emplace_back(l, m);
    }
    logged_.notify_all();
  });
}

LogCapture::~LogCapture() { qellog::RemoveObserver(id_); }

std::vector<std::string> LogCapture::Messages() const {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  for (auto& e : entries_) out.push_back(e.second);
  return out;
}

std::vector<std::pair<qellog::Level, std::string>> LogCapture::Entries() const {
  std::lock_guard lk(mu_);
  return entries_;
}

bool LogCapture::Contains(const std::string& needle) const { return Count(needle) > 0; }

int LogCapture::Count(const std::string& needle) const {
  std::lock_guard lk(mu_);
  return CountLocked(needle);
}

// The caller must hold the mutex. The wait below calls this from its predicate, where Count would
// lock the same non-recursive mutex again.
int LogCapture::CountLocked(const std::string& needle) const {
  int n = 0;
  for (auto& e : entries_)
    if (e.second.find(needle) != std::string::npos) ++n;
  return n;
}

bool LogCapture::WaitFor(const std::string& needle, std::chrono::milliseconds timeout) const {
  return WaitForCount(needle, 1, timeout);
}

bool LogCapture::WaitForCount(const std::string& needle, int n, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(mu_);
  // The predicate runs before the first sleep, so messages logged before the call count too.
  return logged_.wait_for(lk, timeout, [&] { return CountLocked(needle) >= n; });
}

ExitTrap::ExitTrap() {
  qellog::SetExitHook([](int status) { throw qellog::ExitCalled{status}; });
}

ExitTrap::~ExitTrap() { qellog::SetExitHook(nullptr); }

std::string SourceDir() { return VDR_SOURCE_DIR; }

std::string BinaryDir() { return VDR_BINARY_DIR; }

std::string VcisimPath() { return BinaryDir() + "/tools/vcisim/libvcisim.so"; }

}  // namespace vdr::testkit
