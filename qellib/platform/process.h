// Processes and signals: this process's id, ending another one, starting programs that
// outlive nothing of this process's signal mask, and the signals a service loop waits on.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "qellib/common/result/result.h"

namespace vdr::platform {

int SelfPid();
// The executable a running process was started from; "" when no such process runs.
std::string ExecutableOf(int pid);
std::string SelfExecutable();
// A path that opens this process's own program file, also after it was renamed or removed.
std::string SelfImage();
// Ends the process at once (it cannot catch this); 0 or the system's error number.
int KillProcess(int pid);
// Whether the process has ended: no process has the id, or it has ended and only waits to
// be reaped (its files and sockets are closed by then).
bool ProcessEnded(int pid);
// Asks this process to terminate, as an operator's "stop" would.
void TerminateSelf();
// Holds the C library's allocator to at most `n` arenas, so that threads that come and go
// (the HTTP servers' workers) do not each keep an arena of freed pages resident.
void LimitMallocArenas(int n);
// Hands the allocator's free memory back to the system (after a large release).
void TrimMalloc();
// The bytes the allocator holds free in its arenas.
size_t FreeHeapBytes();
// n bytes of zeroed pages straight from the system, not from the allocator, so that
// giving them back (UnmapPages with the same n) lowers the resident memory at once;
// nullptr when the system has none.
void* MapPages(size_t n);
void UnmapPages(void* p, size_t n);

// Starts argv[0] (found on PATH) with argv, holding back no signal; does not wait for it.
// 0 or the system's error number.
int Spawn(const std::vector<std::string>& argv);
// Has the shell (/bin/sh) read `script` without running it: what the shell wrote (a
// missing, unreadable or broken script, in its own words) and the failure ("exit status
// N", "fork/exec /bin/sh: ...") when it is not a script the shell can run.
struct ScriptCheck {
  std::string output;
  std::optional<Error> error;
};
ScriptCheck CheckScript(const std::string& script);
// A child's exit status as a shell reports it (128+N when a signal ended it; -1 when it is
// no child), reaping it; nullopt while it runs.
std::optional<int> ChildExitStatus(int pid);

// A hand-over watched from a process of its own: a copy of this process, in a session of
// its own with none of this process's descriptors, that calls only the system. It runs
// `script` with /bin/sh (in a process group of its own) and watches the `probation` file
// (update/probation.h) until it is gone (the release was committed, or put back by another):
//   - take-over: the release must note in it, within `bound_seconds`, that it serves
//     ("served=" and "pid=" set);
//   - probation: then the process that serves must not end for `probation_seconds` (the
//     release commits itself; the watcher gives up watching a little after that).
// When the script ends with a failure first, the bound passes, the unit's start step counts
// a second start before the release served, or the serving process ends during its
// probation, it ends the script's process group if it still runs, renames
// `restore_from` to `restore_to`, removes the probation and `also_remove`, syncs the folder,
// writes `note_path` holding `note_prefix` and the reason ("exited with status N", "ended by
// signal N", "did not serve within Ns", "ended without serving (started N times)", "ended
// after serving Ns of its Ns probation") and
// ends with status 1 while its parent (`asker`) still runs; otherwise it starts `script`
// once more, detached, and ends with status 2. It ends with 0 once the probation file is
// gone (also when it goes while the watcher puts the previous program back), and once the
// probation notes that the release was asked to stop ("stopped=" set, "pid=" the process
// asked) and that process has ended: it then leaves the probation, the programs and the
// script as they are and starts nothing, so that the next start goes on with the trial. When the
// rename fails, the note holds `unrestored_prefix`, the system's error number and the
// reason, the script is not started again (it would start what failed) and the watcher
// ends with status 3. The caller reaps the watcher (ChildExitStatus); the system's error
// number when it could not be started.
struct HandoverWatch {
  std::string script, probation, restore_from, restore_to, also_remove, note_path;
  std::string note_prefix, unrestored_prefix;
  int bound_seconds = 30;
  int probation_seconds = 300;
  int asker = 0;
};
Result<int> StartHandoverWatcher(const HandoverWatch& w);

enum class Signal { Interrupt, Terminate, User1, User2 };

// Holds the signals back from the calling thread (and the threads it starts later), so
// that they reach only a thread that waits for them.
void HoldSignals(std::initializer_list<Signal> signals);
// Waits until one of the signals arrives (they must be held).
Signal WaitSignal(std::initializer_list<Signal> signals);
// The signal's name as an operator reads it ("interrupt", "terminated").
std::string SignalName(Signal s);

}  // namespace vdr::platform
