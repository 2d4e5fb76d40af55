/*
 * Wraps POSIX file calls so that failures come back as error numbers rather than exceptions. Paths
 * are turned into descriptors that are opened close-on-exec, and apart from the one OpenForReading
 * hands to its caller, each function closes what it opens. The write loops carry on after short
 * writes and interrupted calls. WriteDurably and LinkOrCopy end in SyncPath, so that their result
 * is on disk and not just in the page cache.
 */
#include "qellib/platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace vdr::platform {

int Stat(const std::string& path, FileInfo& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  out.regular = S_ISREG(st.st_mode);
  out.directory = S_ISDIR(st.st_mode);
  out.size = static_cast<int64_t>(st.st_size);
  // from_time_t carries whole seconds only, so the nanoseconds are added apart: 100 s and
  // 250000000 ns give 100.25 s.
  out.mod_time = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) +
                 std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(st.st_mtim.tv_nsec));
  return 0;
}

int OpenForReading(const std::string& path, int& fd, FileInfo& info) {
  fd = -1;
  // c_str() ends at the first NUL for the system, so "a\0b" would otherwise open "a".
  if (path.find('\0') != std::string::npos) return ENOENT;
  int f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f < 0) return errno;
  struct stat st {};
  // The kind is taken from the open descriptor, so it describes the very file that will be read,
  // even if the path is replaced meanwhile.
  if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = S_ISREG(st.st_mode) ? errno : EISDIR;
    ::close(f);
    return err;
  }
  info.regular = true;
  info.directory = false;
  info.size = static_cast<int64_t>(st.st_size);
  info.mod_time = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) +
                  std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(st.st_mtim.tv_nsec));
  fd = f;
  return 0;
}

long ReadAt(int fd, void* buf, std::size_t n, std::uint64_t offset) {
  for (;;) {
    // pread leaves the descriptor's own position alone, so reads at different offsets do not
    // disturb each other.
    ssize_t got = ::pread(fd, buf, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) return -errno;
  }
}

int SetMode(const std::string& path, unsigned mode) {
  return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

int SetMode(std::FILE* f, unsigned mode) {
  return ::fchmod(::fileno(f), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

int ReadNoFollow(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  out.clear();
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
  // The loop leaves n at 0 at the end of the file and negative on a real error; errno is saved
  // before close can change it. After an error `out` keeps what was read so far.
  int err = n < 0 ? errno : 0;
  ::close(fd);
  return err;
}

int WriteNoFollow(const std::string& path, const std::string& data, unsigned mode) {
  // `mode` counts only when the file is created, and the umask still applies: 0666 under umask 022
  // gives 0644.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return errno;
  int err = 0;
  std::size_t put = 0;
  while (put < data.size()) {
    ssize_t k = ::write(fd, data.data() + put, data.size() - put);
    if (k > 0) put += static_cast<std::size_t>(k);
    else if (k < 0 && errno == EINTR) continue;
    else {
      err = k < 0 ? errno : EIO;
      break;
    }
  }
  ::close(fd);
  return err;
}

int WriteFreshFile(std::string& pattern, const std::string& data, unsigned mode, bool& created) {
  created = false;
  // mkstemp writes the chosen name into the string's own buffer, and after a later failure the
  // file stays for the caller to remove.
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return errno;
  created = true;
  int err = 0;
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::fchmod(fd, static_cast<mode_t>(mode));
  ::close(fd);
  return err;
}

int SyncFile(std::FILE* f) {
  // fsync sees only what the kernel holds, so the stdio buffer must be flushed first.
  if (std::fflush(f) != 0) return errno;
  return ::fsync(::fileno(f)) == 0 ? 0 : errno;
}

int SyncPath(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

namespace {
std::string FolderOf(const std::string& path) {
  const auto parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? "." : parent.string();
}
}  // namespace

int WriteDurably(const std::string& path, const std::string& data, unsigned mode) {
  const std::string fresh = path + ".tmp";
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  size_t done = 0;
  int err = 0;
  while (done < data.size() && err == 0) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n > 0) done += static_cast<size_t>(n);
    else if (n < 0 && errno != EINTR) err = errno;
  }
  // Synced before the rename, or a power cut could leave the new name on incomplete data.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  ::close(fd);
  if (err == 0 && ::rename(fresh.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(fresh.c_str());
    return err;
  }
  // An error from here comes after the rename: `path` already holds the new data.
  return SyncPath(FolderOf(path));
}

int LinkOrCopy(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) == 0) return 0;
  // An existing target is reported, since the copy below would overwrite it.
  if (errno == EEXIST) return EEXIST;
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return ec.value();
  std::filesystem::permissions(to, std::filesystem::status(from, ec).permissions(), ec);
  return SyncPath(to);
}

std::string ErrorText(int err) { return std::strerror(err); }

}  // namespace vdr::platform
