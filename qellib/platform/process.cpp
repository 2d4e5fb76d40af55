#include "qellib/platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace vdr::platform {
namespace {

int Number(Signal s) {
  switch (s) {
    case Signal::Interrupt: return SIGINT;
    case Signal::Terminate: return SIGTERM;
    case Signal::User1: return SIGUSR1;
    case Signal::User2: return SIGUSR2;
  }
  return SIGTERM;
}

sigset_t SetOf(std::initializer_list<Signal> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (Signal s : signals) sigaddset(&set, Number(s));
  return set;
}

}  // namespace

int SelfPid() { return static_cast<int>(::getpid()); }

namespace {
std::string LinkTarget(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::read_symlink(path, ec);
  return ec ? std::string() : p.string();
}
}  // namespace

std::string ExecutableOf(int pid) { return LinkTarget("/proc/" + std::to_string(pid) + "/exe"); }
std::string SelfExecutable() { return LinkTarget("/proc/self/exe"); }

int KillProcess(int pid) { return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0 ? 0 : errno; }

void TerminateSelf() { ::kill(::getpid(), SIGTERM); }

int Spawn(const std::vector<std::string>& args) {
  if (args.empty()) return EINVAL;
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  int rc = posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  return rc;
}

Status StartScriptDetached(const std::string& script) {
  struct stat st {};
  if (::stat(script.c_str(), &st) != 0) return Error("stat " + script + ": " + std::strerror(errno));
  pid_t child = ::fork();
  if (child < 0) return Error(std::string("fork: ") + std::strerror(errno));
  if (child == 0) {  // only async-signal-safe calls from here on
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild == 0) {
      // The new program starts with no signal held back by this process.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      int null = ::open("/dev/null", O_RDWR);
      for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
      // The listening sockets of this process must not live on in the new program.
      if (::close_range(3, ~0U, 0) != 0)
        for (int fd = 3; fd < 65536; ++fd) ::close(fd);
      ::execl("/bin/sh", "sh", script.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::_exit(grandchild < 0 ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Error("exit status " + std::to_string(WEXITSTATUS(status)));
  return {};
}

void HoldSignals(std::initializer_list<Signal> signals) {
  sigset_t set = SetOf(signals);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

Signal WaitSignal(std::initializer_list<Signal> signals) {
  sigset_t set = SetOf(signals);
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    for (Signal s : signals)
      if (Number(s) == sig) return s;
  }
}

std::string SignalName(Signal s) {
  switch (s) {
    case Signal::Interrupt: return "interrupt";
    case Signal::Terminate: return "terminated";
    case Signal::User1: return "user defined signal 1";
    case Signal::User2: return "user defined signal 2";
  }
  return "";
}

}  // namespace vdr::platform
