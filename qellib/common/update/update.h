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
};
void SetLimits(const Limits& limits);
Limits GetLimits();

// The release key's public half, PEM text. Empty: updates are refused.
void SetReleaseKey(std::string pem);
// Whether the text holds a PEM public key that signatures can be checked against.
bool IsPublicKeyPem(const std::string& pem);

// Downloads and installs when `update_ver` is set and differs from `cur_version`; an
// offered version that is the running one is logged at Info ("自动更新未执行:…") and
// nothing is downloaded.
bool UpdateSelf(const std::string& cur_version, const std::string& update_ver, const std::string& update_url);

// Downloads `url` (and its signature), verifies it and replaces the running executable.
// Every refusal is logged at Error with its reason ("下载自动更新失败:…" for a download,
// "自动更新失败:…" otherwise) and leaves the executable as it was.
Status DoUpdate(const std::string& ver, const std::string& url);
// The same against a given executable path (the running one in DoUpdate). The release is
// written to ".<name>.new" beside it as it arrives, and must be an executable of this
// machine's kind (the ELF class, byte order and machine of the running program).
Status DoUpdateAt(const std::string& exe_path, const std::string& ver, const std::string& url);

// Puts a release in place of the executable: written to ".<name>.new", then Swap.
using RenameFn = std::function<Status(const std::string& from, const std::string& to)>;
Status Install(const std::string& exe_path, const std::string& bytes, const RenameFn& rename = nullptr,
               const std::string& running = "");
// ".<name>.new" in place of the executable: the executable moved to ".<name>.old", the new
// file moved into place (the old one moved back when that fails). The old file stays as
// the way back until the new instance has shown that it runs (RemovePrevious). An earlier
// ".<name>.old" is removed first, unless it is the file of the running program (the
// hand-over to the installed release failed): then it stays the way back, and the new file
// takes the place of that release, which never ran. `running` names the running program's
// file (this process's own by default); `rename` stands in for the file system's.
Status Swap(const std::string& exe_path, const RenameFn& rename = nullptr, const std::string& running = "");
// Removes the ".<name>.old" an update left beside the executable: the new instance calls it
// once it has ended the old one and serves, which ends the hand-over.
void RemovePrevious(const std::string& exe_path);
// What a start in normal mode finds of an update: the reason a hand-over failed, written by
// its watcher (".<name>.handover"), logged at Error and removed; a ".<name>.new" that a
// stop during a download left, removed.
void CleanUpAtStart(const std::string& exe_path);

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
// restart.sh beside the executable with the shell, then starts a watcher of its
// own (a process outside this one, platform::StartHandoverWatcher) that runs restart.sh
// with /bin/sh in this process's working directory and waits for a new instance to show,
// within the takeover limit, that it runs (RemovePrevious). When restart.sh or the
// program it starts ends with a failure first, or the limit passes, the watcher puts
// ".<name>.old" back under the program's name; while this process runs, it then logs the
// reason at Error ("Error: 升级到版本 … 未完成，已换回上一版本：exited with status 1") and
// returns it; when this process is gone, the watcher runs restart.sh once more, which
// starts the previous version, and that instance logs the reason (CleanUpAtStart). A
// restart.sh that the shell cannot read is logged at Error ("Result: " with what the shell
// said, when it said something, and "Error: exit status 2"), the previous executable is
// put back at once, and the failure returned. This process never ends itself here.
Status HandOver(const std::string& exe_path, const std::string& version);

// The path an executable was installed under, from the path the system reports for a
// running process: the ".<name>.old" that an update moved the running file to, and the
// " (deleted)" the system adds once that file is removed, are taken back.
std::string InstalledPath(const std::string& reported);

// The path the running executable was installed under (also after an update replaced it).
std::string ExecutablePath();

}  // namespace vdr::update
