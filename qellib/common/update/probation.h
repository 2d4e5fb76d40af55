// The probation of an installed release, kept on disk beside the executable so that a power
// cut, a killed process or a lost watcher leaves the next start able to decide.
//
// Files beside the executable <name> (all hidden):
//   .<name>.new        the release while it downloads
//   .<name>.old        the previous program (a second name of its file), for a rollback by hand
//   .<name>.previous   the previous program again, a name no release knows: the way back even
//                      when a release removes .<name>.old
//   .<name>.probation  the probation: which version is on trial, since when, how many starts,
//                      where the previous program is kept, since when it serves and as which
//                      process, and since when it was asked to stop (SIGINT, SIGTERM); "key=value"
//                      lines that packaging/probation.sh reads too
//   .<name>.handover   why the release was put back, for the instance that runs next
// A release is on trial while the probation file exists and names a previous program that is
// a file other than the program. It is committed (the probation and both names of the
// previous program removed) once it has served for its probation; it is put back (the
// previous program renamed over the program's name) when its process ends first, when it
// does not serve within the takeover bound, or when the unit's start step finds it started
// kMaxTrialStarts times without being committed. A stop asked for (an operator's, the unit's)
// is none of these: the release notes it, the watcher then leaves the probation as it is, and
// the next start goes on with the trial (its probation begins again).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qellib/common/result/result.h"

namespace vdr::update {

// Starts of a release on trial under the unit before the previous program is put back.
inline constexpr int kMaxTrialStarts = 3;

struct UpdateFiles {
  std::string exe, fresh, old, previous, probation, note;
  static UpdateFiles Of(const std::string& exe_path);
};

struct Probation {
  std::string version;       // the release on trial
  std::int64_t since = 0;    // Unix seconds: when it was installed
  std::int64_t seconds = 300;  // how long it serves before it is committed
  int starts = 0;            // its starts counted by the unit's start step
  int max_starts = kMaxTrialStarts;
  std::string previous;      // where the previous program is kept
  std::int64_t served = 0;   // Unix seconds: since when it serves; 0 while it has not
  int pid = 0;               // the process that serves (or that was asked to stop)
  std::int64_t stopped = 0;  // Unix seconds: when that process was asked to stop; 0 while not
};

std::string FormatProbation(const Probation& p);
// Unknown keys and lines are skipped; nullopt when no version or previous is named.
std::optional<Probation> ParseProbation(const std::string& text);
std::optional<Probation> ReadProbation(const UpdateFiles& f);
// Written durably (a fresh file synced and renamed over the old one, the folder synced).
Status WriteProbation(const UpdateFiles& f, const Probation& p);

// The probation of the release at the program's name, when one is on trial.
std::optional<Probation> OnTrial(const UpdateFiles& f);

// Seconds of the probation still to serve (the whole probation while the release has not
// served yet), at `now` (Unix seconds).
std::int64_t SecondsLeft(const Probation& p, std::int64_t now);

// The previous program back under the program's name, the probation and .old removed, the
// folder synced: kPutBack, or "，未能换回上一版本：<why>" (nothing removed then).
inline constexpr const char* kPutBack = "，已换回上一版本";
std::string PutBack(const UpdateFiles& f);

// The release is kept: the probation and both names of the previous program removed.
void Commit(const UpdateFiles& f);

// What a start in normal mode finds of an update: a rollback's reason (.handover) logged at
// Error, on standard error as well, and removed; a half-downloaded release removed; the files
// of a probation that has nothing on trial any more (put back, or never swapped in) removed.
void CleanUpAtStart(const std::string& exe_path);

// A rollback's line, at Error in the log and on standard error (the journal under the unit).
void LogRollback(const std::string& line);

// Called by the release once it serves: when it is the release on trial (its own file is the
// program's), the probation notes since when and as which process, and a thread of its own
// commits it once it has served for its probation unless its process ends first.
void ServingOnTrial(const std::string& exe_path);

// Called by the release when it was asked to stop (SIGINT, SIGTERM), before it ends: when it
// is the release on trial, the probation notes the stop durably (stopped=, pid=), so that the
// watcher neither puts the previous program back nor starts anything, and the next start goes
// on with the trial. Logged at Info; a note that cannot be written at Error.
void StoppedOnTrial(const std::string& exe_path);

}  // namespace vdr::update
