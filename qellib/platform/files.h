// File-system calls the standard library does not offer: file kinds and times as the
// system reports them, permission bits, and files opened without following a link.
// Each returns 0 or the system's error number (errno), for texts such as "open x: ...".
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vdr::platform {

struct FileInfo {
  bool regular = false;
  bool directory = false;
  int64_t size = 0;
  std::chrono::system_clock::time_point mod_time;  // to the nanosecond where the system keeps it
};

// The file's kind, size and modification time, following links.
int Stat(const std::string& path, FileInfo& out);
// Sets the permission bits (0755, 0644, ...).
int SetMode(const std::string& path, unsigned mode);
int SetMode(std::FILE* f, unsigned mode);
// Reads a whole file, refusing a symbolic link in its place.
int ReadNoFollow(const std::string& path, std::string& out);
// Creates or truncates a file with `mode` and writes `data`, refusing a symbolic link.
int WriteNoFollow(const std::string& path, const std::string& data, unsigned mode);
// Creates a fresh file from `pattern`, whose last six characters "XXXXXX" are replaced (the
// name made is written back), writes `data` and sets `mode`. `created` tells whether the
// failure, if any, came after the file was made.
int WriteFreshFile(std::string& pattern, const std::string& data, unsigned mode, bool& created);
// Opens a regular file for reading (its descriptor in `fd`, its kind, size and time in
// `info`); a name holding a NUL byte is ENOENT, a file that is not regular EISDIR.
int OpenForReading(const std::string& path, int& fd, FileInfo& info);
// Reads up to `n` bytes at `offset`: the count read (0 at the end) or minus the error number.
long ReadAt(int fd, void* buf, std::size_t n, std::uint64_t offset);
// Writes `data` to `path` so that it survives a power cut whole or not at all: a fresh file
// beside it, synced, renamed over `path`, and the folder synced.
int WriteDurably(const std::string& path, const std::string& data, unsigned mode);
// Syncs an open file's data, or a file or folder by path, to disk.
int SyncFile(std::FILE* f);
int SyncPath(const std::string& path);
// A second name for a file (a hard link); copied (and synced) where the file system has none.
int LinkOrCopy(const std::string& from, const std::string& to);
// The system's text of an error number.
std::string ErrorText(int err);

}  // namespace vdr::platform
