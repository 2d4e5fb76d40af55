// Self-update: download a new executable, check its signature, put it in place.
//
// A release travels as the executable at the download address and a detached signature
// at the same address with ".sig" appended: an ECDSA (P-256) signature in DER form over
// the SHA-256 digest of the bytes, made with the release key's private half. Without a
// configured release key no update is ever applied.
#pragma once

#include <functional>
#include <string>

#include "qellib/common/result/result.h"

namespace vdr::update {

// The release key's public half, PEM text. Empty: updates are refused.
void SetReleaseKey(std::string pem);
// Whether the text holds a PEM public key that signatures can be checked against.
bool IsPublicKeyPem(const std::string& pem);

// Downloads and installs when `update_ver` is set and differs from `cur_version`.
bool UpdateSelf(const std::string& cur_version, const std::string& update_ver, const std::string& update_url);

// Downloads `url` (and its signature), verifies it and replaces the running executable.
Status DoUpdate(const std::string& ver, const std::string& url);
// The same against a given executable path (the running one in DoUpdate).
Status DoUpdateAt(const std::string& exe_path, const std::string& ver, const std::string& url);

// Puts verified bytes in place of the executable: written to ".<name>.new", the
// executable moved to ".<name>.old", the new file moved into place (the old one moved
// back when that fails), the old file removed. `rename` stands in for the file system's
// when given.
using RenameFn = std::function<Status(const std::string& from, const std::string& to)>;
Status Install(const std::string& exe_path, const std::string& bytes, const RenameFn& rename = nullptr);

// Checks a detached signature over the bytes with the PEM public key.
Status VerifySignature(const std::string& bytes, const std::string& signature, const std::string& public_pem);

// After an update: waits 1 s, then starts restart.sh from the executable's directory with
// /bin/sh, detached (its own session, none of this process's files), in this process's
// working directory; the new instance ends this one through the pid file. A script that
// cannot be started (missing, unreadable, not a script the shell can read) is logged in
// two lines, "Result: " with what the shell said and "Error: " with the failure, and
// returned; the old process runs on.
Status Restart();
// The same with the script of `dir`.
Status RestartFrom(const std::string& dir);

// The path an executable was installed under, from the path the system reports for a
// running process: the ".<name>.old" that an update moved the running file to, and the
// " (deleted)" the system adds once that file is removed, are taken back.
std::string InstalledPath(const std::string& reported);

// The path the running executable was installed under (also after an update replaced it).
std::string ExecutablePath();

}  // namespace vdr::update
