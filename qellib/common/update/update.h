// Self-update: download a new executable, check its signature, put it in place.
//
// A release travels as the executable at the download address and a detached signature
// at the same address with ".sig" appended: an ECDSA (P-256) signature in DER form over
// the SHA-256 digest of the bytes, made with the release key's private half. Without a
// configured release key no update is ever applied.
#pragma once

#include <string>

#include "qellib/common/result/result.h"

namespace vdr::update {

// The release key's public half, PEM text. Empty: updates are refused.
void SetReleaseKey(std::string pem);

// Downloads and installs when `update_ver` is set and differs from `cur_version`.
bool UpdateSelf(const std::string& cur_version, const std::string& update_ver, const std::string& update_url);

// Downloads `url` (and its signature), verifies it and replaces the running executable.
Status DoUpdate(const std::string& ver, const std::string& url);
// The same against a given executable path (the running one in DoUpdate).
Status DoUpdateAt(const std::string& exe_path, const std::string& ver, const std::string& url);

// Checks a detached signature over the bytes with the PEM public key.
Status VerifySignature(const std::string& bytes, const std::string& signature, const std::string& public_pem);

// The path of the running executable.
std::string ExecutablePath();

}  // namespace vdr::update
