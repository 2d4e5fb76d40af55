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
  // After restart.sh has started, a new instance ends this one within this time, or the
  // restart counts as failed.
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

// Downloads and installs when `update_ver` is set and differs from `cur_version`.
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
Status Install(const std::string& exe_path, const std::string& bytes, const RenameFn& rename = nullptr);
// ".<name>.new" in place of the executable: an earlier ".<name>.old" removed, the
// executable moved to ".<name>.old", the new file moved into place (the old one moved back
// when that fails). The old file stays as the way back until the new instance has taken
// over (RemovePrevious). `rename` stands in for the file system's when given.
Status Swap(const std::string& exe_path, const RenameFn& rename = nullptr);
// Removes the ".<name>.old" an update left beside the executable (the new instance, once
// it has taken over).
void RemovePrevious(const std::string& exe_path);

// Checks a detached signature over the bytes with the PEM public key.
Status VerifySignature(const std::string& bytes, const std::string& signature, const std::string& public_pem);

// Whether the file is an executable of the running program's kind: an ELF file of the
// same class, byte order and machine.
Status CheckExecutable(const std::string& path);

// After an update: RestartFrom the executable's directory, then AwaitTakeover.
Status Restart();
// Waits 1 s, then starts restart.sh from `dir` with /bin/sh, detached (its own session,
// none of this process's files), in this process's working directory; gives the script's
// process. A script that cannot be started (missing, unreadable, not a script the shell
// can read) is logged in two Info lines, "Result: " with what the shell said and
// "Error: " with the failure, and returned; the old process runs on.
Result<int> RestartFrom(const std::string& dir);
// Waits until a new instance ends this process (through the pid file, or its service
// manager). A script that ends with a failure, or no takeover within the limit, is logged
// as above ("Error: exit status 1", "Error: no new instance took over within 30s") and
// returned.
Status AwaitTakeover(int script_pid);

// The path an executable was installed under, from the path the system reports for a
// running process: the ".<name>.old" that an update moved the running file to, and the
// " (deleted)" the system adds once that file is removed, are taken back.
std::string InstalledPath(const std::string& reported);

// The path the running executable was installed under (also after an update replaced it).
std::string ExecutablePath();

}  // namespace vdr::update
