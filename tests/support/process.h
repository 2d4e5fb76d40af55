// Starting real programs from tests: the service binary, the fake cloud, the simulators.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vdr::testkit {

class Process {
 public:
  // Starts `argv[0]` with the arguments in `cwd`; standard output and error go to files
  // in `cwd` (process-<pid>.out / .err).
  Process(std::vector<std::string> argv, std::string cwd, std::vector<std::string> extra_env = {});
  // Kills the process if it still runs. A sanitizer report on its standard error fails
  // the test: a sanitizer build reports a child's finding there, not in the exit status.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return pid_; }
  bool Running();
  // Waits for the end; the exit status, 128+signal when killed, or -1 on time-out.
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void Signal(int sig);
  void Kill();
  std::string Stdout() const;
  std::string Stderr() const;
  // Waits until standard output holds `needle`.
  bool WaitForOutput(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  void ExpectNoSanitizerReport() const;

  std::string program_;
  pid_t pid_ = -1;
  int status_ = -1;
  bool reaped_ = false;
  std::string out_path_, err_path_;
};

// The service binary and other built programs, by their path in the build tree.
std::string BuiltProgram(const std::string& rel);  // e.g. "vodaderav/vodaderav"

}  // namespace vdr::testkit
