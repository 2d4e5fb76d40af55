/*
 * Downloads a release and its detached signature, checks both, and renames the release over the
 * program's name while the previous program stays beside it under two other names. DoUpdateAt goes
 * through Run, which ends in Swap; Install writes given bytes and enters at the same Swap, so the
 * signature and ELF checks lie with Run. HandOver comes after a successful swap and relies on the
 * probation file Swap wrote: an outside watcher process starts the new program or restores the old
 * one. The key, the limits and the last installed version are shared by all callers under g_mu.
 */
#include "qellib/common/update/update.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/update/probation.h"
#include "qellib/net/curlglobal/curl_global.h"
#include "qellib/platform/files.h"
#include "qellib/platform/process.h"

namespace vdr::update {
namespace {

// Guards the three values below. It is held only to copy or set them, so a setter never waits for
// a download or a hand-over.
std::mutex g_mu;
std::string g_release_key;
Limits g_limits;
std::string g_installed_version;  // the release the last successful DoUpdate put in place

// The longest a whole download (release or signature) may take, progressing or not.
constexpr long kWholeDownloadSeconds = 600;

// A signature is a few dozen bytes; anything much larger is not one.
constexpr std::uint64_t kMaxSignature = 4096;

// Where Collect puts a transfer's bytes. One of file and text must be set; text wins when both
// are. The two flags keep the reason of an abort, because libcurl reports either case as the same
// write error.
struct Sink {
  std::FILE* file = nullptr;  // the bytes go here, or
  std::string* text = nullptr;  // here
  std::uint64_t max_bytes = 0;
  std::uint64_t received = 0;
  bool over = false;
  bool write_failed = false;
};

// libcurl's write callback: a return value other than the length it was given aborts the transfer.
size_t Collect(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t len = size * n;
  // Tested before anything is stored, so the sink never exceeds its bound: with max_bytes 4096 and
  // 4000 received, a chunk of 96 is taken and one of 97 ends the transfer. This also bounds a
  // server that announces no length.
  if (sink->received + len > sink->max_bytes) {
    sink->over = true;
    return 0;  // ends the transfer with a write error
  }
  sink->received += len;
  if (sink->text) {
    sink->text->append(data, len);
  } else if (std::fwrite(data, 1, len, sink->file) != len) {
    sink->write_failed = true;
    return 0;
  }
  return len;
}

std::string Seconds(std::chrono::seconds s) { return std::to_string(s.count()) + "s"; }

// GET `url` into the sink, bounded in size and by the stall limit.
Status Fetch(const std::string& url, Sink& sink, const Limits& limits) {
  curlglobal::Init();
  CURL* h = curl_easy_init();
  if (!h) return Error("curl: init failed");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  // Keeps libcurl from using signals for its timeouts, which a program with several threads cannot
  // have.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // http and https only, also after a redirect; bounded in size and time.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.max_bytes));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, kWholeDownloadSeconds);
  // Less than one byte a second over the stall limit: the server has stopped sending.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall.count()));
  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  // The status and the elapsed time belong to the handle, so both are read before the cleanup
  // frees it.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  double elapsed = 0;
  curl_easy_getinfo(h, CURLINFO_TOTAL_TIME, &elapsed);
  curl_easy_cleanup(h);
  // The sink's own flags come first: the curl code for them would only say that writing failed.
  if (sink.over || rc == CURLE_FILESIZE_EXCEEDED)
    return Error(gofmt::Sprintf("Get %q: larger than %d bytes", url, sink.max_bytes));
  if (sink.write_failed) return Error(gofmt::Sprintf("Get %q: writing the release: %s", url, std::strerror(errno)));
  // libcurl has one code for all its timeouts, so the elapsed time tells them apart. With a stall
  // limit of 60 s, an end at 600 s is the whole-download bound, one at 75 s a stall, and a connect
  // timeout at 30 s falls through to curl's own text.
  if (rc == CURLE_OPERATION_TIMEDOUT && elapsed >= static_cast<double>(kWholeDownloadSeconds))
    return Error(gofmt::Sprintf("Get %q: not complete within %s", url, Seconds(std::chrono::seconds(kWholeDownloadSeconds))));
  if (rc == CURLE_OPERATION_TIMEDOUT && elapsed >= static_cast<double>(limits.stall.count()))
    return Error(gofmt::Sprintf("Get %q: nothing received for %s", url, Seconds(limits.stall)));
  if (rc != CURLE_OK) return Error(gofmt::Sprintf("Get %q: %s", url, curl_easy_strerror(rc)));
  // An HTTP error is a completed transfer to libcurl, and its body is already in the sink by now.
  // Callers must therefore discard the sink's content on any error.
  if (status < 200 || status > 299) return Error(gofmt::Sprintf("Get %q: status %d", url, status));
  return {};
}

// Null when the text is not a PEM public key; otherwise the caller owns the key and frees it. The
// BIO reads the string in place, without a copy.
EVP_PKEY* ReadKey(const std::string& public_pem) {
  BIO* bio = BIO_new_mem_buf(public_pem.data(), static_cast<int>(public_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return key;
}

// Feeds the signed bytes to `update` (which returns false on a read failure) and checks
// the signature over them.
Status Verify(const std::string& signature, const std::string& public_pem,
              const std::function<bool(EVP_MD_CTX*)>& feed) {
  if (public_pem.empty()) return Error("no release key configured: update refused");
  EVP_PKEY* key = ReadKey(public_pem);
  if (!key) return Error("release key unreadable");
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  int rc = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key);
  // Kept apart from rc so that a failed read is reported as such and not as a bad signature; the
  // final check is then skipped.
  bool read_ok = true;
  if (rc == 1) read_ok = feed(ctx);
  if (rc == 1 && read_ok)
    rc = EVP_DigestVerifyFinal(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size());
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  if (!read_ok) return Error("the release could not be read back");
  // OpenSSL returns 1 for a match, 0 for a mismatch and may return a negative value for a
  // malformed signature, so the test is for 1 and not for non-zero.
  if (rc != 1) return Error("signature verification failed");
  return {};
}

// Checks the bytes as read back from the disk, not as they came from the network, in blocks of 64
// KiB so that a large release is never held in memory.
Status VerifyFile(const std::string& path, const std::string& signature, const std::string& public_pem) {
  return Verify(signature, public_pem, [&](EVP_MD_CTX* ctx) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[64 * 1024];
    size_t n = 0;
    bool ok = true;
    while (ok && (n = std::fread(buf, 1, sizeof buf, f)) > 0) ok = EVP_DigestVerifyUpdate(ctx, buf, n) == 1;
    // fread returns 0 at the end of the file and on an error alike; without this test a partly
    // read file would be judged by its signature.
    ok = ok && !std::ferror(f);
    std::fclose(f);
    return ok;
  });
}

Status WriteFile(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return Error("open " + path + ": " + std::strerror(errno));
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The call stands before "&& ok" so that syncing and closing happen even after a failed write;
  // the other way round the file would stay open.
  ok = platform::SyncFile(f) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) return Error("write " + path + ": " + std::strerror(errno));
  platform::SetMode(path, 0755);
  return {};
}

// The default for SwapOptions::rename. On POSIX systems it replaces an existing target in one
// step, which is what keeps a program under the program's name throughout.
Status Rename(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  if (ec) return Error("rename " + from + " " + to + ": " + ec.message());
  return {};
}

constexpr const char* kOldSuffix = ".old";
constexpr const char* kDeletedMark = " (deleted)";

// The ELF identification and machine: class, byte order, machine (bytes 4, 5, 18 and 19).
struct ElfKind {
  unsigned char elf_class = 0, data = 0;
  unsigned machine = 0;
};
// The first 20 bytes are enough, as the machine field ends at byte 19. A file that is missing,
// shorter or without the ELF magic gives nullopt.
std::optional<ElfKind> ReadElfKind(const std::string& path) {
  unsigned char h[20] = {};
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  const size_t n = std::fread(h, 1, sizeof h, f);
  std::fclose(f);
  // The literal is split because "\x7fE" would read the E as another hex digit.
  if (n < sizeof h || std::memcmp(h, "\x7f" "ELF", 4) != 0) return std::nullopt;
  ElfKind k{h[4], h[5], 0};
  // A data byte of 2 means big-endian. Bytes 18 and 19 holding 3E 00 in a little-endian file give
  // 0x003E = 62, as do 00 3E in a big-endian one.
  k.machine = h[5] == 2 ? (h[18] << 8 | h[19]) : (h[19] << 8 | h[18]);
  return k;
}

// Downloads, verifies and swaps in; the reason of a refusal as a text. Download failures
// are marked so that the caller logs them under their own text.
struct Refusal {
  bool download = false;
  Error error;
};
// Returns nullopt once the release is in place. The order matters: the file is complete and synced
// before it is verified, and verified before Swap can give it the program's name.
std::optional<Refusal> Run(const std::string& exe_path, const std::string& ver, const std::string& url) {
  std::string key;
  Limits limits;
  {
    std::lock_guard lk(g_mu);
    key = g_release_key;
    limits = g_limits;
  }
  // Refuses before anything is fetched or written; Verify repeats the test for its other callers.
  if (key.empty()) return Refusal{false, Error("no release key configured: update refused")};
  const std::string new_path = UpdateFiles::Of(exe_path).fresh;
  std::error_code ec;
  // Nothing of a refused release stays on disk.
  struct DropNew {
    // A reference to new_path, which is declared earlier and so outlives this guard. Every return
    // with keep unset removes the file.
    const std::string& path;
    bool keep = false;
    ~DropNew() {
      std::error_code e;
      if (!keep) std::filesystem::remove(path, e);
    }
  } drop{new_path};
  std::FILE* f = std::fopen(new_path.c_str(), "wb");
  if (!f) return Refusal{false, Error("open " + new_path + ": " + std::strerror(errno))};
  Sink release{.file = f, .max_bytes = limits.max_bytes};
  Status got = Fetch(url, release, limits);
  // On disk before it is installed: a power cut after the swap finds the whole release.
  const bool synced = got.ok() && platform::SyncFile(f) == 0;
  // The file is closed whatever happened before. A failed sync counts as a failed close, but only
  // after a good download; otherwise the download's own error is the one returned below.
  const bool closed = std::fclose(f) == 0 && (synced || !got.ok());
  if (!got.ok()) return Refusal{true, got.error()};
  if (!closed) return Refusal{false, Error("write " + new_path + ": " + std::strerror(errno))};
  std::string signature;
  Sink sig{.text = &signature, .max_bytes = kMaxSignature};
  if (Status st = Fetch(url + ".sig", sig, limits); !st.ok())
    return Refusal{true, Error("signature: " + st.ErrorText())};
  if (Status st = VerifyFile(new_path, signature, key); !st.ok()) return Refusal{false, st.error()};
  // A release can be properly signed and still be built for another kind of machine; it is refused
  // here, before the running program is touched.
  if (Status st = CheckExecutable(new_path); !st.ok()) return Refusal{false, st.error()};
  platform::SetMode(new_path, 0755);
  // On success Swap has renamed the file away and there is nothing to remove. When Swap fails, the
  // guard takes the file back and deletes it.
  drop.keep = true;
  SwapOptions swap;
  swap.version = ver;
  if (Status st = Swap(exe_path, swap); !st.ok()) {
    drop.keep = false;
    return Refusal{false, st.error()};
  }
  return std::nullopt;
}

}  // namespace

void SetLimits(const Limits& limits) {
  std::lock_guard lk(g_mu);
  // An update already running keeps the copy that Run took at its start.
  g_limits = limits;
}

Limits GetLimits() {
  std::lock_guard lk(g_mu);
  return g_limits;
}

Status Restart() {
  std::string version;
  {
    std::lock_guard lk(g_mu);
    // Copied out because the hand-over sleeps and polls for many seconds. It is empty when this
    // process has installed nothing.
    version = g_installed_version;
  }
  return RestartAt(ExecutablePath(), version);
}

namespace {

// The watcher gets this and the next text as prefixes for its note. Both must begin with "Error:
// ", since HandOver cuts that off the error it returns.
std::string HandoverFailed(const std::string& version) {
  return "Error: 升级到版本 " + version + " 未完成，已换回上一版本：";
}

std::string HandoverUnrestored(const std::string& version) {
  return "Error: 升级到版本 " + version + " 未完成，未能换回上一版本（错误码 ";
}

// A file that cannot be opened reads as an empty text, which HandOver takes as "no reason given".
std::string ReadNote(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

Status RestartAt(const std::string& exe_path, const std::string& version) {
  clock::Sleep(std::chrono::seconds(1));
  return HandOver(exe_path, version);
}

Status HandOver(const std::string& exe_path, const std::string& version) {
  const std::filesystem::path exe(exe_path);
  const UpdateFiles files = UpdateFiles::Of(exe_path);
  const std::string script = (exe.parent_path() / "restart.sh").string();
  platform::ScriptCheck checked = platform::CheckScript(script);
  if (checked.error) {
    if (!checked.output.empty()) qellog::Error("Result: " + checked.output);
    // PutBack does its work while this line is being built: the call restores the previous program
    // and returns the end of the message. Taking it out of the log line would take out the
    // rollback.
    qellog::Error("Error: " + checked.error->text + "（" + script + "）" + PutBack(files));
    return *checked.error;
  }
  const Limits limits = GetLimits();
  // The probation names where the previous program is kept; without a readable one the usual
  // .previous name is used.
  const auto trial = ReadProbation(files);
  platform::HandoverWatch w{.script = script,
                            .probation = files.probation,
                            .restore_from = trial ? trial->previous : files.previous,
                            .restore_to = exe_path,
                            .also_remove = files.old,
                            .note_path = files.note,
                            .note_prefix = HandoverFailed(version),
                            .unrestored_prefix = HandoverUnrestored(version),
                            .bound_seconds = static_cast<int>(limits.takeover.count()),
                            .probation_seconds = static_cast<int>(limits.probation.count()),
                            .asker = platform::SelfPid()};
  auto watcher = platform::StartHandoverWatcher(w);
  if (!watcher.ok()) {
    qellog::Error("Error: " + watcher.ErrorText() + PutBack(files));
    return watcher.error();
  }
  // A new instance that shows it runs ends this process; until then the watcher's end is
  // all there is to see. It ends within its bound; a little more is allowed for its steps.
  const auto deadline = clock::Now() + limits.takeover + std::chrono::seconds(10);
  // With the default takeover of 30 s the watcher is polled ten times a second for up to 40 s.
  while (clock::Now() < deadline) {
    if (auto status = platform::ChildExitStatus(watcher.value())) {
      if (*status == 0) return {};
      // The note is read and removed here because this process reports the rollback itself. Left
      // in place, it would be logged again by the next start.
      std::string reason = ReadNote(files.note);
      std::error_code ec;
      std::filesystem::remove(files.note, ec);
      if (reason.empty()) reason = "Error: the hand-over watcher ended with exit status " + std::to_string(*status);
      LogRollback(reason);
      // Drops the 7 characters of "Error: ", so the returned text holds the reason alone.
      return Error(reason.substr(std::string("Error: ").size()));
    }
    clock::Sleep(std::chrono::milliseconds(100));
  }
  // The watcher is still running at this point, so this branch only reports and leaves the files
  // as they are.
  Error e("the hand-over watcher did not end within " + Seconds(limits.takeover + std::chrono::seconds(10)));
  qellog::Error("Error: " + e.text);
  return e;
}

std::string InstalledPath(const std::string& reported) {
  std::string path = reported;
  // Comes first because the mark hides the .old ending: "/opt/.prog.old (deleted)" becomes
  // "/opt/.prog.old" here and "/opt/prog" below.
  if (path.ends_with(kDeletedMark)) path.resize(path.size() - std::strlen(kDeletedMark));
  std::filesystem::path p(path);
  const std::string name = p.filename().string();
  const std::size_t old_len = std::strlen(kOldSuffix);
  // The length test requires at least one character between the dot and ".old": ".a.old" has 6 and
  // gives "a", while a file named ".old" keeps its name.
  if (name.size() > 1 + old_len && name.front() == '.' && name.ends_with(kOldSuffix))
    return (p.parent_path() / name.substr(1, name.size() - 1 - old_len)).string();
  return path;
}

void SetReleaseKey(std::string pem) {
  std::lock_guard lk(g_mu);
  g_release_key = std::move(pem);
}

bool IsPublicKeyPem(const std::string& pem) {
  if (pem.empty()) return false;
  EVP_PKEY* key = ReadKey(pem);
  if (!key) return false;
  EVP_PKEY_free(key);
  return true;
}

// Taking the name back matters for a second update: after a swap the running file may be known as
// .old, and the release must go to the program's name.
std::string ExecutablePath() { return InstalledPath(platform::SelfExecutable()); }

// True only when a release was put in place; false covers a failed update as well as nothing to
// do.
bool UpdateSelf(const std::string& cur_version, const std::string& update_ver, const std::string& update_url) {
  if (update_ver.empty()) return false;
  if (update_ver == cur_version) {
    qellog::Info("自动更新未执行:版本 " + update_ver + " 正在运行");
    return false;
  }
  // One release on trial at a time: the next waits until this one is kept (or put back).
  const UpdateFiles files = UpdateFiles::Of(ExecutablePath());
  std::error_code ec;
  // A trial blocks the update unless this process runs the previous program, meaning the release
  // never took over; Swap then undoes that trial first. The files are compared, not their names,
  // as one file has several. A failed comparison counts as different, so the update waits.
  if (auto trial = OnTrial(files); trial && !std::filesystem::equivalent(trial->previous, platform::SelfImage(), ec)) {
    qellog::Infof("自动更新未执行:版本 %s 正在试用，还需 %d 秒才能再次升级", trial->version,
                  SecondsLeft(*trial, static_cast<std::int64_t>(std::time(nullptr))));
    return false;
  }
  return DoUpdate(update_ver, update_url).ok();
}

Status DoUpdate(const std::string& ver, const std::string& url) { return DoUpdateAt(ExecutablePath(), ver, url); }

Status VerifySignature(const std::string& bytes, const std::string& signature, const std::string& public_pem) {
  return Verify(signature, public_pem,
                [&](EVP_MD_CTX* ctx) { return EVP_DigestVerifyUpdate(ctx, bytes.data(), bytes.size()) == 1; });
}

Status CheckExecutable(const std::string& path) {
  const auto release = ReadElfKind(path);
  if (!release) return Error("not an executable for this machine: no ELF header");
  // The running program is the measure, so no machine type is written into the code.
  const auto self = ReadElfKind(platform::SelfImage());
  if (!self) return Error("the running program's kind is unknown");
  if (release->elf_class != self->elf_class || release->data != self->data)
    return Error(gofmt::Sprintf("not an executable for this machine: ELF class %d, data %d (this machine: %d, %d)",
                                release->elf_class, release->data, self->elf_class, self->data));
  if (release->machine != self->machine)
    return Error(gofmt::Sprintf("not an executable for this machine: ELF machine %d (this machine: %d)",
                                release->machine, self->machine));
  return {};
}

Status DoUpdateAt(const std::string& exe_path, const std::string& ver, const std::string& url) {
  qellog::StdLog(gofmt::Sprintf("开始自动更新 版本:%s 路径:%s", ver, url));
  auto refused = Run(exe_path, ver, url);
  if (!refused) {
    std::lock_guard lk(g_mu);
    // Set only after the swap, so a refused update leaves the version of an earlier successful one
    // for Restart.
    g_installed_version = ver;
    return {};
  }
  if (refused->download) {
    const std::string line = gofmt::Sprintf("下载自动更新失败:%s", refused->error);
    qellog::StdLog(line);
    qellog::Error(line);
  } else {
    qellog::Error(gofmt::Sprintf("自动更新失败:%s", refused->error));
  }
  return refused->error;
}

Status Install(const std::string& exe_path, const std::string& bytes, const SwapOptions& options) {
  // A failed write returns before Swap, with the program and any probation untouched.
  if (auto st = WriteFile(UpdateFiles::Of(exe_path).fresh, bytes); !st.ok()) return st;
  return Swap(exe_path, options);
}

Status Swap(const std::string& exe_path, const SwapOptions& options) {
  // Only the rename of the release into place goes through this; links and removals use the file
  // system directly.
  const RenameFn move = options.rename ? options.rename : RenameFn(Rename);
  const auto step = [&](SwapStep s) {
    if (options.after_step) options.after_step(s);
  };
  const UpdateFiles f = UpdateFiles::Of(exe_path);
  // Empty when exe_path is a bare file name; the syncs below then use ".".
  const std::string folder = std::filesystem::path(exe_path).parent_path().string();
  const std::string running = options.running.empty() ? platform::SelfImage() : options.running;
  // A probation whose release never took over, asked again from the program it would have
  // replaced: that program is put back first and stays the way back.
  std::error_code same_ec;
  // Say 2 was swapped in over 1 but never took over, and 1, still running, installs 3. Without
  // this step the links below would keep 2 as the previous program, and a rollback from 3 would
  // land on a release that never served.
  if (auto trial = OnTrial(f); trial && std::filesystem::equivalent(trial->previous, running, same_ec)) {
    // PutBack reports by text alone, so success is recognised by comparing with kPutBack.
    if (const std::string back = PutBack(f); back != kPutBack) return Error("rollback failed" + back);
  }
  // Repeated even though Run and Install have synced the file: Swap can be called by itself, and
  // the contents must be on disk before the program's name points to them.
  if (int err = platform::SyncPath(f.fresh); err != 0)
    return Error("sync " + f.fresh + ": " + platform::ErrorText(err));
  step(SwapStep::kReleaseSynced);
  std::error_code ec;
  // Leftovers go first, since a hard link cannot be made over an existing name. A stale probation
  // must not be taken for this release's.
  std::filesystem::remove(f.previous, ec);
  std::filesystem::remove(f.old, ec);
  std::filesystem::remove(f.probation, ec);
  // The previous program keeps its file under two more names; the program's name stays on
  // it until the release is renamed over it in one step.
  for (const std::string& name : {f.previous, f.old}) {
    // The program keeps its own name here, so a failure needs no restoring; removing the two extra
    // names is enough.
    if (int err = platform::LinkOrCopy(exe_path, name); err != 0) {
      std::filesystem::remove(f.previous, ec);
      std::filesystem::remove(f.old, ec);
      return Error("link " + exe_path + " " + name + ": " + platform::ErrorText(err));
    }
  }
  (void)platform::SyncPath(folder.empty() ? "." : folder);
  step(SwapStep::kPreviousKept);
  const Limits limits = GetLimits();
  // The counters and times not named here stay 0, as the release has not started yet.
  const Probation p{.version = options.version,
                    .since = static_cast<std::int64_t>(std::time(nullptr)),
                    .seconds = limits.probation.count(),
                    .previous = f.previous};
  // Usable only until the release is in place: afterwards these files are the way back. The .new
  // file is left to the caller.
  const auto undo = [&] {
    std::filesystem::remove(f.probation, ec);
    std::filesystem::remove(f.previous, ec);
    std::filesystem::remove(f.old, ec);
  };
  // Written before the rename on purpose. A power cut in between leaves a probation whose previous
  // program is the program itself, which counts as no trial. In the opposite order a release could
  // be in place with nothing recorded to put it back.
  if (auto st = WriteProbation(f, p); !st.ok()) {
    undo();
    return st;
  }
  step(SwapStep::kProbationWritten);
  // The moment of change: before it a start runs the previous program, after it the release.
  if (auto st = move(f.fresh, exe_path); !st.ok()) {
    undo();
    return st;
  }
  step(SwapStep::kReleaseInPlace);
  (void)platform::SyncPath(folder.empty() ? "." : folder);
  step(SwapStep::kFolderSynced);
  return {};
}

}  // namespace vdr::update
