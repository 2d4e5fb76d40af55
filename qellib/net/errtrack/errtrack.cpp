/*
 * Turns reported failures into HTTP POSTs to the tracker that a DSN names. Capture puts an event
 * on a bounded queue and wakes the sender thread; Run takes events off one by one and, with the
 * lock released, has Deliver build the envelope and send it. mu_ covers the queue, the stop flag
 * and the counts. ParseDsn limits the characters of the DSN's parts, which lets Deliver join them
 * into the address and the header without escaping.
 */
#include "qellib/net/errtrack/errtrack.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <random>

#include "qellib/common/clock/clock.h"
#include "qellib/common/jsonx/jsonx.h"
#include "qellib/common/nodestroy/nodestroy.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/net/curlglobal/curl_global.h"

namespace vdr::errtrack {
namespace {

constexpr const char* kBadDsn = "错误上报地址格式应为 https://<key>@<host>/<project>";

// Compares ASCII ranges directly, so the locale has no say and a byte of a multi-byte character is
// refused.
bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
// Letters, digits and `extra` only: nothing that could end a header or change the address.
bool Plain(std::string_view s, std::string_view extra) {
  // Refusing empty text is what makes ParseDsn reject a missing key, host or project.
  if (s.empty()) return false;
  for (char c : s)
    if (!IsAlnum(c) && extra.find(c) == std::string_view::npos) return false;
  return true;
}

// Two 64-bit draws give 16 hex digits each, 32 in all, lowest four bits first: a draw ending in
// 0xa5 starts its half with "5a". The mutex is needed because the generator's state is shared.
std::string NewEventID() {
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  static const char* hex = "0123456789abcdef";
  std::lock_guard lk(mu);
  std::string id;
  for (int half = 0; half < 2; ++half) {
    uint64_t v = rng();
    for (int i = 0; i < 16; ++i, v >>= 4) id += hex[v & 15];
  }
  return id;
}

// Claims the whole block as consumed; a smaller count would make libcurl abort the transfer.
// Without a callback libcurl would write the reply to standard output.
size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

}  // namespace

std::string Dsn::EnvelopeURL() const { return scheme + "://" + host + path + "/api/" + project + "/envelope/"; }

// Splits first and checks characters last. After the scheme, "k:s@h:9000/sub/7/" gives key "k",
// host "h:9000", path "/sub" and project "7".
Result<Dsn> ParseDsn(std::string_view text) {
  Dsn d;
  const auto sep = text.find("://");
  if (sep == std::string_view::npos) return Error(kBadDsn, ErrorCode::kInvalid);
  d.scheme = std::string(text.substr(0, sep));
  if (d.scheme != "http" && d.scheme != "https") return Error(kBadDsn, ErrorCode::kInvalid);
  std::string_view rest = text.substr(sep + 3);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return Error(kBadDsn, ErrorCode::kInvalid);
  const std::string_view authority = rest.substr(0, slash);
  std::string_view path = rest.substr(slash);
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return Error(kBadDsn, ErrorCode::kInvalid);
  std::string_view user = authority.substr(0, at);
  user = user.substr(0, user.find(':'));  // a legacy secret after the key is not needed
  d.key = std::string(user);
  d.host = std::string(authority.substr(at + 1));
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // path starts with '/', so a slash is found. A bare "/" leaves the project empty, which the
  // check below refuses.
  const auto last = path.rfind('/');
  d.project = std::string(path.substr(last + 1));
  d.path = std::string(path.substr(0, last));
  if (!Plain(d.key, "-_") || !Plain(d.host, ".-:[]") || !Plain(d.project, "-_") ||
      (!d.path.empty() && !Plain(d.path, "/.-_~")))
    return Error(kBadDsn, ErrorCode::kInvalid);
  return d;
}

std::string EnvelopeText(const Event& e, const std::string& event_id, double unix_seconds, const std::string& release) {
  jsonx::OJson ev = jsonx::OJson::object();
  ev["event_id"] = event_id;
  ev["timestamp"] = unix_seconds;
  ev["platform"] = "native";
  ev["level"] = "error";
  ev["logger"] = "vodaderav";
  if (!release.empty()) ev["release"] = release;
  ev["message"] = {{"formatted", e.message}};
  ev["tags"] = jsonx::OJson::object();
  for (const auto& [k, v] : e.tags) ev["tags"][k] = v;
  const std::string payload = jsonx::Dump(ev);
  jsonx::OJson head = {{"event_id", event_id}};
  // The length is the payload's size in bytes without the newline after it, so the payload has to
  // be dumped before this header.
  jsonx::OJson item = {{"type", "event"}, {"length", payload.size()}, {"content_type", "application/json"}};
  return jsonx::Dump(head) + "\n" + jsonx::Dump(item) + "\n" + payload + "\n";
}

Client::Client(Dsn dsn, Options opt) : dsn_(std::move(dsn)), opt_(std::move(opt)) {
  // Started in the body, once the members that Run uses are built.
  sender_ = std::thread([this] { Run(); });
}

Client::~Client() {
  {
    std::lock_guard lk(mu_);
    // Set under the lock so that the sender cannot miss it between testing its condition and going
    // to sleep. The join below can last as long as the delivery in progress.
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  sender_.join();
}

bool Client::Capture(Event e) {
  {
    std::lock_guard lk(mu_);
    // The event being delivered has already left the queue: with a limit of 16, 16 more can wait
    // behind it. A limit of 0 drops every event.
    if (stopping_ || queue_.size() >= opt_.queue) {
      ++counts_.dropped;
      return false;
    }
    queue_.push_back(std::move(e));
  }
  wake_.notify_one();
  return true;
}

Client::Counts Client::Stats() const {
  std::lock_guard lk(mu_);
  return counts_;
}

void Client::Run() {
  for (;;) {
    Event e;
    {
      std::unique_lock lk(mu_);
      wake_.wait(lk, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      e = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without the lock, so Capture does not wait for the network. A failed event is counted
    // and not queued again.
    const Status st = Deliver(e);
    {
      std::lock_guard lk(mu_);
      ++(st.ok() ? counts_.delivered : counts_.failed);
    }
    // Logs only the change from working to failing: fail, fail, success, fail writes two lines.
    if (!st.ok() && !failing_) qellog::Infof("错误上报发送失败：%s", st.ErrorText());
    failing_ = !st.ok();
  }
}

Status Client::Deliver(const Event& e) {
  curlglobal::Init();
  std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) return Error("curl: cannot create a handle");
  // Dividing milliseconds by 1000.0 keeps the fraction: 1500 ms becomes 1.5 s.
  const double now = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             clock::Now().time_since_epoch()).count()) / 1000.0;
  const std::string body = EnvelopeText(e, NewEventID(), now, opt_.release);
  const std::string url = dsn_.EnvelopeURL();
  const std::string auth = "X-Sentry-Auth: Sentry sentry_version=7, sentry_client=" + opt_.client + "/" +
                           opt_.release + ", sentry_key=" + dsn_.key;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/x-sentry-envelope");
  headers = curl_slist_append(headers, auth.c_str());
  // An empty value removes the "Expect: 100-continue" that libcurl may add by itself, and with it
  // the wait for an interim answer.
  headers = curl_slist_append(headers, "Expect:");
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_guard(headers, curl_slist_free_all);
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying the data, so body must live until the transfer
  // ends.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(opt_.timeout.count()));
  // Keeps libcurl from using signals for time-outs, which does not suit a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  const CURLcode rc = curl_easy_perform(c);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  // libcurl may leave errbuf empty, in which case the general text for the code is used.
  if (rc != CURLE_OK) return Error(errbuf[0] != 0 ? errbuf : curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // An HTTP error status still yields CURLE_OK, so it is tested here. Redirects are not followed,
  // so a 302 counts as a failure.
  if (status < 200 || status > 299) return Error("HTTP " + std::to_string(status), ErrorCode::kRemote);
  return {};
}

Client* FromEnvironment(const std::string& release) {
  // The initializer runs once, even under concurrent first calls. Later calls return the same
  // result, so their release argument and later changes to the variable have no effect.
  static Client* const client = [&]() -> Client* {
    const char* v = std::getenv(kDsnVariable);
    if (v == nullptr || *v == 0) return nullptr;
    auto dsn = ParseDsn(v);
    if (!dsn.ok()) {
      qellog::Errorf("错误上报地址 VDR_ERROR_DSN 无法使用：%s", dsn.ErrorText());
      return nullptr;
    }
    Options opt;
    opt.release = release;
    static NoDestroy<Client> made(std::move(dsn.value()), std::move(opt));  // the sender may be busy at exit
    return &*made;
  }();
  return client;
}

}  // namespace vdr::errtrack
