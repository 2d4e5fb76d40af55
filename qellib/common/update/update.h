// Self-update: download a new executable, check its signature, put it in place.
//
// A release travels as the executable at the download address and a detached signature
// at the same address with ".sig" appended: an ECDSA (P-256) signature in DER form over
// the SHA-256 digest of the bytes, made with the release key's private half. Without a
// configured release key no update is ever applied.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "qellib/common/result/result.h"
#include "qellib/common/update/probation.h"

namespace vdr::update {

// The bounds of one update.
struct Limits {
  // A download that receives nothing for this long ends.
  std::chrono::seconds stall{60};
  // After restart.sh has started, a new instance shows within this time that it runs (it
  // has ended this one and serves), or the previous executable is put back.
  std::chrono::seconds takeover{30};
  // A release (or its signature) larger than this is refused.
  std::uint64_t max_bytes = 256u * 1024 * 1024;
  // An installed release serves this long before it is kept (probation.h).
  std::chrono::seconds probation{300};
};
void SetLimits(const Limits& limits);
Limits GetLimits();

// The release key's public half, PEM text. Empty: updates are refused.
void SetReleaseKey(std::string pem);
// Whether the text holds a PEM public key that signatures can be checked against.
bool IsPublicKeyPem(const std::string& pem);

// Downloads and installs when `update_ver` is set and differs from `cur_version`; an
// offered version that is the running one, or a request while a release is on trial, is
// logged at Info ("自动更新未执行:…", with the seconds of probation left) and nothing is
// downloaded.
bool UpdateSelf(const std::string& cur_version, const std::string& update_ver, const std::string& update_url);

// Downloads `url` (and its signature), verifies it and replaces the running executable.
// Every refusal is logged at Error with its reason ("下载自动更新失败:…" for a download,
// "自动更新失败:…" otherwise) and leaves the executable as it was.
Status DoUpdate(const std::string& ver, const std::string& url);
// The same against a given executable path (the running one in DoUpdate). The release is
// written to ".<name>.new" beside it as it arrives, and must be an executable of this
// machine's kind (the ELF class, byte order and machine of the running program).
Status DoUpdateAt(const std::string& exe_path, const std::string& ver, const std::string& url);

// The steps of a swap, in their order (a test stops the process after each).
enum class SwapStep { kReleaseSynced, kPreviousKept, kProbationWritten, kReleaseInPlace, kFolderSynced };
using RenameFn = std::function<Status(const std::string& from, const std::string& to)>;
struct SwapOptions {
  std::string version;  // the release's version, for its probation
  RenameFn rename;      // stands in for the file system's rename of the release into place
  std::string running;  // the running program's file (this process's own by default)
  std::function<void(SwapStep)> after_step;
};
// Puts a release in place of the executable: written (and synced) to ".<name>.new", then Swap.
Status Install(const std::string& exe_path, const std::string& bytes, const SwapOptions& options = {});
// ".<name>.new" in place of the executable, so that at every instant a runnable program has
// the program's name: the release synced; the program given two more names, ".<name>.old"
// and ".<name>.previous" (links, or copies where the file system has none); the probation
// written durably (probation.h); the release renamed over the program's name in one step;
// the folder synced. A failure before the rename leaves the program as it was and nothing
// of the update beside it but the release. A probation whose release never took over, asked
// from the program it would have replaced (`running`), is put back first.
Status Swap(const std::string& exe_path, const SwapOptions& options = {});
// Checks a detached signature over the bytes with the PEM public key.
Status VerifySignature(const std::string& bytes, const std::string& signature, const std::string& public_pem);

// Whether the file is an executable of the running program's kind: an ELF file of the
// same class, byte order and machine.
Status CheckExecutable(const std::string& path);

// After an update: the hand-over to the installed release, for the running executable.
Status Restart();
// Waits 1 s, then HandOver.
Status RestartAt(const std::string& exe_path, const std::string& version);
// The hand-over to the release installed at `exe_path` (`version` is its version): checks
// restart.sh beside the executable with the shell, then starts a watcher of its own (a
// process outside this one, platform::StartHandoverWatcher) that runs restart.sh with
// /bin/sh in this process's working directory and stays until the release is committed:
// it must serve within the takeover limit (ServingOnTrial), then serve out its probation.
// When restart.sh or the program it starts ends with a failure first, the limit passes, or
// the release's process ends during its probation, the watcher puts the previous program
// back (PutBack); while this process runs, it then logs the reason at Error ("Error: 升级到
// 版本 … 未完成，已换回上一版本：exited with status 1") and returns it; when this process is
// gone, the watcher runs restart.sh once more, which starts the previous version, and that
// instance logs the reason (CleanUpAtStart). A restart.sh that the shell cannot read is
// logged at Error ("Result: " with what the shell said, when it said something, and
// "Error: exit status 2"), the previous program is put back at once, and the failure
// returned. This process never ends itself here.
Status HandOver(const std::string& exe_path, const std::string& version);

// The path an executable was installed under, from the path the system reports for a
// running process: the ".<name>.old" that an update moved the running file to, and the
// " (deleted)" the system adds once that file is removed, are taken back.
std::string InstalledPath(const std::string& reported);

// The path the running executable was installed under (also after an update replaced it).
std::string ExecutablePath();

}  // namespace vdr::update
