/*
 * Runs one blocking HTTP exchange through libcurl and turns the reply text into JSON. Get, Post
 * and Delete differ just in the method name and body pointer they give to Send, which normalizes
 * the URL, takes a place in the peer's share, borrows the calling thread's handle and sets its
 * options again. The entity calls pass the text on to DecodeBody, which has ParseBody refuse blank
 * or too deeply nested text before the parser sees it, then hands the value to a decoder made for
 * the caller's type.
 */
#include "pkg/http/qelhttp.h"

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>

#include "pkg/http/call_share.h"
#include "qellib/common/jsonx/jsonx.h"
#include "qellib/net/curlglobal/curl_global.h"

namespace vdr::http {
namespace {

// Zero means no override, so Send falls back to kRequestTimeout.
std::atomic<long> g_timeout_ms{0};

// One easy handle per thread: calls of one thread reuse its connections, calls of
// different threads never share a handle.
struct HandleDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
CURL* ThreadHandle() {
  thread_local std::unique_ptr<CURL, HandleDeleter> handle;
  if (!handle) {
    curlglobal::Init();
    handle.reset(curl_easy_init());
  } else {
    // Reset clears the options of the last call but keeps open connections. Without it a GET after
    // a POST would still carry the POST settings.
    curl_easy_reset(handle.get());
  }
  return handle.get();
}

// curl may call this several times for one reply. Returning a count other than the bytes given
// would abort the transfer.
size_t Collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// A header line; "Name;" makes curl send the header with an empty value.
std::string HeaderLine(const std::string& name, const std::string& value) {
  // An empty shopCode gives "shopCode;", since curl takes "shopCode:" as an order to leave the
  // header out.
  return value.empty() ? name + ";" : name + ": " + value;
}

// curl_slist_append copies the line, so temporaries may be passed. The list itself must outlive
// the transfer.
struct HeaderList {
  curl_slist* list = nullptr;
  void Add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
  ~HeaderList() { curl_slist_free_all(list); }
};

}  // namespace

void SetRequestTimeoutForTest(std::chrono::milliseconds timeout) { g_timeout_ms = static_cast<long>(timeout.count()); }

std::string QelRemoteService::NormalizeURL(std::string_view url) {
  if (url.starts_with("http://") || url.starts_with("https://")) return std::string(url);
  if (url.starts_with(":") || url.starts_with("/")) return "http://127.0.0.1" + std::string(url);
  return "http://" + std::string(url);
}

std::string QelRemoteService::BaseAddress(std::string_view url) {
  const auto scheme = url.find("://");
  const auto from = scheme == std::string_view::npos ? 0 : scheme + 3;
  return std::string(url.substr(0, url.find_first_of("/?#", from)));
}

Result<std::string> QelRemoteService::Get() const { return Send("GET", nullptr); }
Result<std::string> QelRemoteService::Post(std::string_view body) const {
  // An empty body still gives a non-null pointer, so Send makes it a POST.
  std::string b(body);
  return Send("POST", &b);
}
Result<std::string> QelRemoteService::Delete() const { return Send("DELETE", nullptr); }

Result<std::string> QelRemoteService::Send(const char* method, const std::string* body) const {
  const std::string url = NormalizeURL(URL);
  // Without a Peer the base address is the key, so URLs that differ only in path or query share
  // one limit.
  const CallPlace place(Peer.empty() ? BaseAddress(url) : Peer);
  if (!place.ok()) return CallPlace::Busy();
  CURL* h = ThreadHandle();
  if (h == nullptr) return Error("curl: cannot create a handle");
  std::string reply;
  char errbuf[CURL_ERROR_SIZE] = {0};

  HeaderList headers;
  headers.Add("Content-Type: application/json; charset=utf-8");
  headers.Add("Accept: application/json");
  headers.Add(HeaderLine("tenantId", TenantID));
  headers.Add(HeaderLine("shopCode", ShopCode));
  headers.Add(HeaderLine("Authorization", Token));
  headers.Add("Expect:");  // no "100-continue" round trip before a body

  const long timeout_ms = g_timeout_ms.load() > 0 ? g_timeout_ms.load()
                                                  : static_cast<long>(std::chrono::milliseconds(kRequestTimeout).count());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  // Keeps curl from using signals for time-outs, which are process-wide and unsuitable with many
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curlglobal::CountSockets(h);
  if (body != nullptr) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // curl keeps just the pointer, so the body must live until perform returns. The explicit size
    // lets it contain zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  } else if (std::string_view(method) != "GET") {
    // Changes the method word alone; the request otherwise runs like a GET, without a body.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
  }

  CURLcode rc = curl_easy_perform(h);
  // The header list dies with this call; the handle must not keep pointing at it.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  if (rc != CURLE_OK) {
    // The buffer holds curl's specific detail when it wrote one; otherwise the general text for
    // the code is used.
    std::string detail = errbuf[0] != 0 ? errbuf : curl_easy_strerror(rc);
    return Error(std::string(method) + " \"" + url + "\": " + detail,
                 rc == CURLE_OPERATION_TIMEDOUT ? ErrorCode::kTimeout : ErrorCode::kUnknown);
  }
  return reply;
}

namespace {

// Whether arrays and objects nest deeper than `limit` anywhere in the text (strings
// skipped). A parsed value is copied, printed and freed recursively, so a reply nested
// without bound would exhaust the stack.
bool NestsDeeperThan(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    if (in_string) {
      // Steps over the escaped character, so that \" does not end the string.
      if (c == '\\') ++k;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With limit 2, "[[[" stops at the third bracket, while "[[]]" passes. Mismatched brackets
      // are left to the parser.
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

Result<jsonx::Json> QelRemoteService::ParseBody(std::string_view body) {
  std::size_t k = 0;
  while (k < body.size() && std::isspace(static_cast<unsigned char>(body[k]))) ++k;
  if (k == body.size()) return Error("unexpected end of JSON input");
  if (NestsDeeperThan(body, kMaxNesting)) return Error("exceeded max depth");
  // The last argument turns exceptions off: malformed text gives a discarded value, and k still
  // marks the first non-blank character for the message.
  jsonx::Json j = jsonx::Json::parse(body.begin(), body.end(), nullptr, false);
  if (!j.is_discarded()) return j;
  const char c = body[k];
  const bool starts_value = c == '{' || c == '[' || c == '"' || c == '-' || c == 't' || c == 'f' || c == 'n' ||
                            std::isdigit(static_cast<unsigned char>(c));
  if (!starts_value) return Error(std::string("invalid character '") + c + "' looking for beginning of value");
  return Error("unexpected end of JSON input or invalid JSON");
}

// decode and out must be for the same type, since void* hides it; DecodeReply pairs them.
Status QelRemoteService::DecodeBody(std::string_view body, Decoder decode, void* out) {
  auto parsed = ParseBody(body);
  if (!parsed.ok()) return parsed.error();
  return decode(parsed.value(), out);
}

std::string Escape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Unsigned, so bytes from 0x80 up give a valid index into hex. "/" is 0x2F, whose halves 2 and
  // 15 give "%2F".
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace vdr::http
