#include "qellib/platform/process.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

std::string SelfImage() { return "/proc/self/exe"; }

int KillProcess(int pid) { return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0 ? 0 : errno; }

bool ProcessEnded(int pid) {
  // /proc/<pid>/stat: "pid (name) S ...", the state after the name's closing parenthesis.
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return true;
  char buf[512];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  const char* close = std::strrchr(buf, ')');
  return close == nullptr || close[1] == 0 || close[2] == 'Z' || close[2] == 'X';
}

void TerminateSelf() { ::kill(::getpid(), SIGTERM); }

namespace {

// Starts `path` (looked up on PATH when `search`) with `args`, holding back no signal, its
// descriptors arranged by `files` when given; 0 or the system's error number.
int StartProgram(const std::string& path, bool search, const std::vector<std::string>& args,
                 const posix_spawn_file_actions_t* files, pid_t& pid) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  const int rc = search ? posix_spawnp(&pid, path.c_str(), files, &attr, argv.data(), environ)
                        : posix_spawn(&pid, path.c_str(), files, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  return rc;
}

}  // namespace

int Spawn(const std::vector<std::string>& args) {
  if (args.empty()) return EINVAL;
  pid_t pid = 0;
  return StartProgram(args[0], true, args, nullptr, pid);
}

namespace {

// Waits for a child; its exit status as a shell reports it (128+N when a signal ended it).
int WaitChild(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs /bin/sh with `args` and no standard input, collecting its standard output and
// error; the exit status, or an error when it could not be run.
Result<int> RunShell(const std::vector<std::string>& args, std::string& output) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return Error(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  std::vector<std::string> argv = {"sh"};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = 0;
  const int rc = StartProgram("/bin/sh", false, argv, &fa, pid);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return Error(std::string("fork/exec /bin/sh: ") + std::strerror(rc));
  }
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n > 0) {
      if (output.size() < 64 * 1024) output.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(out[0]);
  return WaitChild(pid);
}

}  // namespace

ScriptStart StartScriptDetached(const std::string& script) {
  ScriptStart r;
  // The shell reads the script without running it: a missing, unreadable or broken script
  // is reported in the shell's own words.
  auto checked = RunShell({"-n", script}, r.output);
  while (!r.output.empty() && (r.output.back() == '\n' || r.output.back() == '\r')) r.output.pop_back();
  if (!checked.ok()) {
    r.error = checked.error();
    return r;
  }
  if (checked.value() != 0) {
    r.error = Error("exit status " + std::to_string(checked.value()));
    return r;
  }
  // The exec of the shell reports its failure through this pipe; it closes on success.
  int status[2];
  if (::pipe2(status, O_CLOEXEC) != 0) {
    r.error = Error(std::string("pipe: ") + std::strerror(errno));
    return r;
  }
  pid_t child = ::fork();
  if (child < 0) {
    const int err = errno;
    ::close(status[0]);
    ::close(status[1]);
    r.error = Error(std::string("fork: ") + std::strerror(err));
    return r;
  }
  if (child == 0) {  // only async-signal-safe calls from here on
    ::close(status[0]);
    ::setsid();
    // The new program starts with no signal held back by this process.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    // The listening sockets of this process must not live on in the new program; the
    // status pipe closes with the exec.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
      for (int fd = 3; fd < 65536; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::execl("/bin/sh", "sh", script.c_str(), static_cast<char*>(nullptr));
    const int err = errno;
    (void)!::write(status[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(status[1]);
  int err = 0;
  ssize_t n = 0;
  while ((n = ::read(status[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(status[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    (void)WaitChild(child);
    r.error = Error(std::string("fork/exec /bin/sh: ") + std::strerror(err));
    return r;
  }
  r.pid = child;
  return r;
}

std::optional<int> ChildExitStatus(int pid) {
  int status = 0;
  pid_t got = 0;
  while ((got = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (got == 0) return std::nullopt;
  if (got < 0) return -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

void LimitMallocArenas(int n) { mallopt(M_ARENA_MAX, n); }

void TrimMalloc() { malloc_trim(0); }

size_t FreeHeapBytes() { return mallinfo2().fordblks; }

void* MapPages(size_t n) {
  void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void UnmapPages(void* p, size_t n) {
  if (p) ::munmap(p, n);
}

}  // namespace vdr::platform
