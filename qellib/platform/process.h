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
// What starting a script gave: what the shell wrote while it read the script, and the
// failure when the script could not be started; else the id of the shell that runs it.
struct ScriptStart {
  std::string output;
  std::optional<Error> error;
  int pid = 0;
};
// Has the shell (/bin/sh) read `script` first (it reports a missing, unreadable or broken
// script and ends with "exit status N"), then runs it with the shell, a child of this
// process in a session of its own, its standard streams on /dev/null and none of this
// process's descriptors, and returns once it has started ("fork: ...", "fork/exec
// /bin/sh: ..." when not). The caller reaps the child (ChildExitStatus).
ScriptStart StartScriptDetached(const std::string& script);
// A child's exit status as a shell reports it (128+N when a signal ended it; -1 when it is
// no child), reaping it; nullopt while it runs.
std::optional<int> ChildExitStatus(int pid);

enum class Signal { Interrupt, Terminate, User1, User2 };

// Holds the signals back from the calling thread (and the threads it starts later), so
// that they reach only a thread that waits for them.
void HoldSignals(std::initializer_list<Signal> signals);
// Waits until one of the signals arrives (they must be held).
Signal WaitSignal(std::initializer_list<Signal> signals);
// The signal's name as an operator reads it ("interrupt", "terminated").
std::string SignalName(Signal s);

}  // namespace vdr::platform
