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

ScriptCheck CheckScript(const std::string& script) {
  ScriptCheck r;
  auto checked = RunShell({"-n", script}, r.output);
  while (!r.output.empty() && (r.output.back() == '\n' || r.output.back() == '\r')) r.output.pop_back();
  if (!checked.ok()) r.error = checked.error();
  else if (checked.value() != 0) r.error = Error("exit status " + std::to_string(checked.value()));
  return r;
}
namespace {

// The watcher's own steps: system calls only, on texts made before the fork.
struct WatchPlan {
  const char* script;
  const char* probation;
  const char* restore_from;
  const char* restore_to;
  const char* also_remove;
  const char* folder;
  const char* note_path;
  const char* note_prefix;
  const char* unrestored_prefix;
  int bound_seconds;
  int probation_seconds;
  pid_t asker;
};

long MonotonicMs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

void WriteAll(int fd, const char* text) {
  size_t len = std::strlen(text);
  while (len > 0) {
    const ssize_t n = ::write(fd, text, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    len -= static_cast<size_t>(n);
  }
}

// The decimal digits of `v` (0 or more) into `buf`, which holds at least 24 bytes.
const char* Decimal(long v, char* buf) {
  char* end = buf + 23;
  *end = 0;
  char* p = end;
  const bool negative = v < 0;
  unsigned long u = negative ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (negative) *--p = '-';
  return p;
}

// /bin/sh running the script, in a process group of its own; -1 when fork failed.
pid_t ForkScript(const char* script) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::execl("/bin/sh", "sh", script, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// The probation file's numbers the watcher needs; `present` false once the file is gone.
struct ProbationSeen {
  bool present = false;
  long served = 0;
  long pid = 0;
  long starts = 0;  // counted by the unit's start step
  long stopped = 0;  // when the process `pid` was asked to stop
};
long FieldIn(const char* text, const char* key) {
  const size_t klen = std::strlen(key);
  for (const char* p = text; *p; ++p) {
    if ((p == text || p[-1] == '\n') && std::strncmp(p, key, klen) == 0 && p[klen] == '=') {
      long v = 0;
      for (const char* d = p + klen + 1; *d >= '0' && *d <= '9'; ++d) v = v * 10 + (*d - '0');
      return v;
    }
  }
  return 0;
}
ProbationSeen ReadProbation(const char* path) {
  ProbationSeen seen;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    seen.present = errno != ENOENT;
    return seen;
  }
  char buf[4096];
  size_t n = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buf + n, sizeof buf - 1 - n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    n += static_cast<size_t>(got);
    if (n == sizeof buf - 1) break;
  }
  ::close(fd);
  buf[n] = 0;
  seen.present = true;
  seen.served = FieldIn(buf, "served");
  seen.pid = FieldIn(buf, "pid");
  seen.starts = FieldIn(buf, "starts");
  seen.stopped = FieldIn(buf, "stopped");
  return seen;
}

// Whether a process that is no child of the watcher has ended (gone, or a zombie).
bool Ended(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  char path[48] = "/proc/";
  char digits[24];
  std::strcat(path, Decimal(pid, digits));
  std::strcat(path, "/stat");
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char buf[512];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return true;
  buf[n] = 0;
  const char* close = std::strrchr(buf, ')');
  return close == nullptr || close[1] == 0 || close[2] == 'Z' || close[2] == 'X';
}

// The reason a process ended, from its wait status, into the note.
void WriteEnd(int fd, int status) {
  char digits[24];
  if (WIFSIGNALED(status)) {
    WriteAll(fd, "ended by signal ");
    WriteAll(fd, Decimal(WTERMSIG(status), digits));
  } else {
    WriteAll(fd, "exited with status ");
    WriteAll(fd, Decimal(WIFEXITED(status) ? WEXITSTATUS(status) : -1, digits));
  }
}

bool Failed(int status) { return !WIFEXITED(status) || WEXITSTATUS(status) != 0; }

void SyncFolder(const char* folder) {
  const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

[[noreturn]] void Watch(const WatchPlan& w) {
  pid_t script = ForkScript(w.script);
  long deadline = MonotonicMs() + w.bound_seconds * 1000L;
  // Why the wait ended: the script's or the serving process's wait status, or none.
  enum class Why { kNotServed, kScriptFailed, kTrialEnded, kTrialGone, kRestarted } why = Why::kNotServed;
  int status = 0;
  ProbationSeen trial;  // once it serves
  for (;;) {
    const ProbationSeen seen = ReadProbation(w.probation);
    if (!seen.present) ::_exit(0);  // committed, or put back by the unit's start step
    // Asked to stop and ended: no failure; the trial goes on at the next start.
    if (seen.stopped > 0 && seen.pid > 0 && Ended(static_cast<pid_t>(seen.pid))) ::_exit(0);
    if (trial.served == 0 && seen.served > 0 && seen.pid > 0) {
      trial = seen;  // it serves: its probation begins
      deadline = MonotonicMs() + (w.probation_seconds + 60) * 1000L;
    } else if (trial.served > 0 && seen.served > 0) {
      trial.pid = seen.pid;
    }
    if (script > 0) {
      int st = 0;
      if (::waitpid(script, &st, WNOHANG) == script) {
        const bool was_trial = trial.served > 0 && trial.pid == script;
        script = 0;
        if (was_trial) {
          status = st;
          why = Why::kTrialEnded;
          break;
        }
        if (trial.served == 0 && Failed(st)) {
          status = st;
          why = Why::kScriptFailed;
          break;
        }
      }
    }
    if (trial.served > 0 && trial.pid != script && Ended(static_cast<pid_t>(trial.pid))) {
      why = Why::kTrialGone;
      break;
    }
    // Under the unit: started again before it served, so its first start ended.
    if (trial.served == 0 && seen.starts >= 2) {
      trial.starts = seen.starts;
      why = Why::kRestarted;
      break;
    }
    if (MonotonicMs() >= deadline) {
      if (trial.served > 0) {  // served out its probation and did not commit itself
        ::unlink(w.probation);
        ::unlink(w.also_remove);
        ::unlink(w.restore_from);
        SyncFolder(w.folder);
        ::_exit(0);
      }
      break;
    }
    timespec pause{0, 100 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  // It ended because it was asked to stop, noted just before the wait saw it end.
  if (ReadProbation(w.probation).stopped > 0) ::_exit(0);
  if (script > 0) {
    ::kill(-script, SIGKILL);
    ::kill(script, SIGKILL);
    int st = 0;
    while (::waitpid(script, &st, 0) < 0 && errno == EINTR) {
    }
  }
  int unrestored = 0;  // the rename's error number
  if (::rename(w.restore_from, w.restore_to) != 0) {
    if (errno == ENOENT) ::_exit(0);  // taken over meanwhile
    unrestored = errno;
  } else {
    ::unlink(w.probation);
    ::unlink(w.also_remove);
    SyncFolder(w.folder);
  }
  const int fd = ::open(w.note_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    char digits[24];
    if (unrestored != 0) {
      WriteAll(fd, w.unrestored_prefix);
      WriteAll(fd, Decimal(unrestored, digits));
      WriteAll(fd, "）：");
    } else {
      WriteAll(fd, w.note_prefix);
    }
    switch (why) {
      case Why::kScriptFailed:
      case Why::kTrialEnded: WriteEnd(fd, status); break;
      case Why::kNotServed:
        WriteAll(fd, "did not serve within ");
        WriteAll(fd, Decimal(w.bound_seconds, digits));
        WriteAll(fd, "s");
        break;
      case Why::kRestarted:
        WriteAll(fd, "ended without serving (started ");
        WriteAll(fd, Decimal(trial.starts, digits));
        WriteAll(fd, " times)");
        break;
      case Why::kTrialGone: {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        WriteAll(fd, "ended after serving ");
        WriteAll(fd, Decimal(now.tv_sec - trial.served, digits));
        WriteAll(fd, "s of its ");
        WriteAll(fd, Decimal(w.probation_seconds, digits));
        WriteAll(fd, "s probation");
        break;
      }
    }
    WriteAll(fd, "\n");
    ::fsync(fd);
    ::close(fd);
  }
  if (unrestored != 0) ::_exit(3);
  if (::getppid() == w.asker) ::_exit(1);
  // The instance that asked is gone: the previous version is started in its place.
  ForkScript(w.script);
  ::_exit(2);
}

}  // namespace

Result<int> StartHandoverWatcher(const HandoverWatch& w) {
  const auto parent = std::filesystem::path(w.restore_to).parent_path();
  const std::string folder = parent.empty() ? "." : parent.string();
  const WatchPlan plan{w.script.c_str(),      w.probation.c_str(),   w.restore_from.c_str(),
                       w.restore_to.c_str(),  w.also_remove.c_str(), folder.c_str(),
                       w.note_path.c_str(),   w.note_prefix.c_str(), w.unrestored_prefix.c_str(),
                       w.bound_seconds,       w.probation_seconds,   static_cast<pid_t>(w.asker)};
  const pid_t child = ::fork();
  if (child < 0) return Error(std::string("fork: ") + std::strerror(errno));
  if (child == 0) {  // only async-signal-safe calls from here on
    ::setsid();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &dfl, nullptr);  // its children are waited for
    int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    // None of this process's sockets and files live on in the watcher or what it starts.
    if (::close_range(3, ~0U, 0) != 0)
      for (int fd = 3; fd < 65536; ++fd) ::close(fd);
    Watch(plan);
  }
  return static_cast<int>(child);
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
