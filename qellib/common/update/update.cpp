#include "qellib/common/update/update.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/net/curlglobal/curl_global.h"
#include "qellib/platform/files.h"
#include "qellib/platform/process.h"

namespace vdr::update {
namespace {

std::mutex g_mu;
std::string g_release_key;

// An executable or its signature larger than this is not a release.
constexpr size_t kMaxDownload = 256u * 1024 * 1024;

size_t Collect(char* data, size_t size, size_t n, void* user) {
  auto* body = static_cast<std::string*>(user);
  if (body->size() + size * n > kMaxDownload) return 0;  // ends the transfer with a write error
  body->append(data, size * n);
  return size * n;
}

Result<std::string> Download(const std::string& url) {
  curlglobal::Init();
  CURL* h = curl_easy_init();
  if (!h) return Error("curl: init failed");
  std::string body;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // http and https only, also after a redirect; bounded in size and time.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxDownload));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 600L);
  CURLcode rc = curl_easy_perform(h);
  curl_easy_cleanup(h);
  if (rc != CURLE_OK) return Error(gofmt::Sprintf("Get %q: %s", url, curl_easy_strerror(rc)));
  return body;
}

Status WriteFile(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return Error("open " + path + ": " + std::strerror(errno));
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) return Error("write " + path + ": " + std::strerror(errno));
  platform::SetMode(path, 0755);
  return {};
}

Status Rename(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  if (ec) return Error("rename " + from + " " + to + ": " + ec.message());
  return {};
}

// The files of an update beside the executable: ".<name>.new" and ".<name>.old".
constexpr const char* kNewSuffix = ".new";
constexpr const char* kOldSuffix = ".old";
constexpr const char* kDeletedMark = " (deleted)";

std::string Beside(const std::filesystem::path& exe, const char* suffix) {
  return (exe.parent_path() / ("." + exe.filename().string() + suffix)).string();
}

}  // namespace

Status Restart() { return RestartFrom(std::filesystem::path(ExecutablePath()).parent_path().string()); }

Status RestartFrom(const std::string& dir) {
  clock::Sleep(std::chrono::seconds(1));
  // Started the way "start" of a command interpreter starts a script: in a session of its
  // own, holding no signal back and inheriting none of this process's sockets.
  platform::ScriptStart started = platform::StartScriptDetached(dir + "/restart.sh");
  if (!started.error) return {};
  qellog::Info("Result: " + started.output);
  qellog::Info("Error: " + started.error->text);
  return *started.error;
}

std::string InstalledPath(const std::string& reported) {
  std::string path = reported;
  if (path.ends_with(kDeletedMark)) path.resize(path.size() - std::strlen(kDeletedMark));
  std::filesystem::path p(path);
  const std::string name = p.filename().string();
  const std::size_t old_len = std::strlen(kOldSuffix);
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
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!key) return false;
  EVP_PKEY_free(key);
  return true;
}

std::string ExecutablePath() { return InstalledPath(platform::SelfExecutable()); }

bool UpdateSelf(const std::string& cur_version, const std::string& update_ver, const std::string& update_url) {
  if (update_ver.empty() || update_ver == cur_version) return false;
  return DoUpdate(update_ver, update_url).ok();
}

Status DoUpdate(const std::string& ver, const std::string& url) { return DoUpdateAt(ExecutablePath(), ver, url); }

Status VerifySignature(const std::string& bytes, const std::string& signature, const std::string& public_pem) {
  if (public_pem.empty()) return Error("no release key configured: update refused");
  BIO* bio = BIO_new_mem_buf(public_pem.data(), static_cast<int>(public_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!key) return Error("release key unreadable");
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  int rc = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key);
  if (rc == 1)
    rc = EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  if (rc != 1) return Error("signature verification failed");
  return {};
}

Status DoUpdateAt(const std::string& exe_path, const std::string& ver, const std::string& url) {
  qellog::StdLog(gofmt::Sprintf("开始自动更新 版本:%s 路径:%s", ver, url));
  std::string key;
  {
    std::lock_guard lk(g_mu);
    key = g_release_key;
  }
  if (key.empty()) return Error("no release key configured: update refused");
  auto bytes = Download(url);
  if (!bytes.ok()) {
    qellog::StdLog(gofmt::Sprintf("下载自动更新失败:%s", bytes.error()));
    return bytes.error();
  }
  auto sig = Download(url + ".sig");
  if (!sig.ok()) {
    qellog::StdLog(gofmt::Sprintf("下载自动更新失败:%s", sig.error()));
    return sig.error();
  }
  if (auto st = VerifySignature(bytes.value(), sig.value(), key); !st.ok()) return st;

  return Install(exe_path, bytes.value());
}

Status Install(const std::string& exe_path, const std::string& bytes, const RenameFn& rename) {
  const RenameFn move = rename ? rename : RenameFn(Rename);
  const std::filesystem::path exe(exe_path);
  const std::string new_path = Beside(exe, kNewSuffix);
  const std::string old_path = Beside(exe, kOldSuffix);
  if (auto st = WriteFile(new_path, bytes); !st.ok()) return st;
  std::error_code ec;
  std::filesystem::remove(old_path, ec);
  if (auto st = move(exe_path, old_path); !st.ok()) return st;
  if (auto st = move(new_path, exe_path); !st.ok()) {
    if (auto back = move(old_path, exe_path); !back.ok())
      return Error(gofmt::Sprintf("update and rollback failed: %v, %v", st.error(), back.error()));
    return st;
  }
  // This platform lets the file of a running process be removed.
  std::filesystem::remove(old_path, ec);
  return {};
}

}  // namespace vdr::update
