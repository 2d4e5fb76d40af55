/*
 * Runs a program as a child with its output captured in files, and lets the test poll, signal and
 * collect it. Running() is where the child is reaped and its status stored; Wait() repeats it, and
 * the signalling methods rely on the flag it sets. Destruction kills a child not yet reaped, then
 * fails the test if the captured error output holds a sanitizer report.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/testsupport.h"

extern char** environ;

namespace vdr::testkit {

Process::Process(std::vector<std::string> argv, std::string cwd, std::vector<std::string> extra_env)
    : program_(argv.empty() ? "" : argv[0]) {
  static int seq = 0;
  // Process id plus counter keeps the file names apart when several tests or several children
  // share one directory.
  std::string tag = std::to_string(::getpid()) + "-" + std::to_string(++seq);
  out_path_ = cwd + "/process-" + tag + ".out";
  err_path_ = cwd + "/process-" + tag + ".err";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (auto& e : extra_env) env.push_back(e);
  pid_ = ::fork();
  // The child leads a process group of its own, so a kill of -pid_ also reaches programs it has
  // started. Status 127 stands for a failed chdir or execve.
  if (pid_ == 0) {
    ::setpgid(0, 0);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(err, 2);
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    // execve takes null-terminated pointer arrays and does no PATH search; a relative program path
    // is resolved against `cwd`, since chdir has already run.
    std::vector<char*> av, ev;
    for (auto& a : argv) av.push_back(a.data());
    av.push_back(nullptr);
    for (auto& e : env) ev.push_back(e.data());
    ev.push_back(nullptr);
    ::execve(av[0], av.data(), ev.data());
    ::_exit(127);
  }
}

Process::~Process() {
  if (pid_ > 0 && !reaped_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    // Reaps the killed child, so that it leaves no zombie and has stopped writing before its error
    // output is checked.
    Wait(std::chrono::seconds(5));
  }
  ExpectNoSanitizerReport();
}

void Process::ExpectNoSanitizerReport() const {
  const std::string err = Stderr();
  for (const char* banner :
       {"WARNING: ThreadSanitizer:", "ERROR: AddressSanitizer:", "ERROR: LeakSanitizer:", ": runtime error: "}) {
    const auto at = err.find(banner);
    if (at == std::string::npos) continue;
    // Goes back to the start of the banner's line, to keep what stands before it, such as the
    // source position of a runtime error.
    const auto from = err.rfind('\n', at);
    ADD_FAILURE() << program_ << " wrote a sanitizer report:\n"
                  << err.substr(from == std::string::npos ? 0 : from + 1, 6000);
    return;
  }
}

bool Process::Running() {
  if (reaped_) return false;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    // A death by signal is reported as the shell does: SIGKILL (9) gives 128 + 9 = 137. No status
    // is negative, which leaves -1 free for Wait() to mean a timeout.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

int Process::Wait(std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (Running()) {
    if (std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

void Process::Signal(int sig) {
  // Once reaped, the pid may belong to another process, so nothing is sent. Unlike Kill(), this
  // reaches the child alone, not its group.
  if (!reaped_) ::kill(pid_, sig);
}

void Process::Kill() {
  if (!reaped_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
  }
}

static std::string Slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Process::Stdout() const { return Slurp(out_path_); }
std::string Process::Stderr() const { return Slurp(err_path_); }

bool Process::WaitForOutput(const std::string& needle, std::chrono::milliseconds timeout) const {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (Stdout().find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A last look catches output that came during the final sleep.
  return Stdout().find(needle) != std::string::npos;
}

std::string BuiltProgram(const std::string& rel) { return BinaryDir() + "/" + rel; }

}  // namespace vdr::testkit
