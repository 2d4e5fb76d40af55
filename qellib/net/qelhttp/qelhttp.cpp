/*
 * Sends one JSON request per call through a fresh libcurl handle and turns the outcome into a
 * Result. Get and Post both go through Send, which builds the headers, runs the transfer and
 * judges the final status. Transport failures carry libcurl's own text, while a reply outside 200
 * to 207 passes through ErrorReplyText, which picks the text from the status and the JSON body.
 * The time limit is the one piece of changeable state shared by all calls.
 */
#include "qellib/net/qelhttp/qelhttp.h"

#include <curl/curl.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "qellib/common/jsonx/jsonx.h"
#include "qellib/net/curlglobal/curl_global.h"

namespace vdr::qelhttp {
namespace {

// Milliseconds; zero or less selects the 15000 default in Send. Atomic because requests may run on
// other threads while it is set.
std::atomic<long> g_timeout_ms{0};

// libcurl may call this several times for one reply, so the pieces are appended. Returning any
// count other than the size handed in would make it abort the transfer.
size_t Collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// A member of `obj` as a text, or "" when absent or of another type.
std::string TextMember(const jsonx::Json& obj, std::string_view key) {
  const auto* p = jsonx::Find(obj, key);
  return p != nullptr && p->is_string() ? p->get<std::string>() : std::string();
}

Result<std::string> Send(const QelRemoteService& d, const char* method, std::string_view body) {
  curlglobal::Init();
  if (!(d.URL.starts_with("http://") || d.URL.starts_with("https://")))
    return Error("parse \"" + d.URL + "\": unsupported protocol scheme");
  std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) return Error("curl: cannot create a handle");

  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json; charset=utf-8");
  if (!d.Token.empty()) headers = curl_slist_append(headers, ("Authorization: " + d.Token).c_str());
  if (!d.TenantID.empty()) headers = curl_slist_append(headers, ("Tenantid: " + d.TenantID).c_str());
  if (!d.ShopCode.empty()) headers = curl_slist_append(headers, ("Shopcode: " + d.ShopCode).c_str());
  // A header name with nothing after the colon removes libcurl's own header, so a larger body is
  // sent without first waiting for a 100 Continue.
  headers = curl_slist_append(headers, "Expect:");
  // libcurl keeps the pointer to the list without copying it, so the guard must hold it until the
  // transfer is over.
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_guard(headers, curl_slist_free_all);

  std::string reply;
  char errbuf[CURL_ERROR_SIZE] = {0};
  const long timeout_ms = g_timeout_ms.load() > 0 ? g_timeout_ms.load() : 15000L;
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, d.URL.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
  // Keeps libcurl from using signals for its time-outs, which matters in a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curlglobal::CountSockets(c);
  // POSTFIELDS stores only the pointer, so this copy has to live until curl_easy_perform returns.
  // The size is set explicitly, so a body with zero bytes is sent whole.
  std::string b(body);
  if (std::string_view(method) == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, b.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
  } else if (!b.empty()) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, b.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
    // Setting POSTFIELDS turns the request into a POST; this puts the GET method name back while
    // keeping the body. A GET without a body skips the branch and uses libcurl's default.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "GET");
  }
  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    // libcurl does not fill the buffer for every error, hence the fallback to the generic text of
    // the code.
    std::string detail = errbuf[0] != 0 ? errbuf : curl_easy_strerror(rc);
    return Error(std::string(method) + " \"" + d.URL + "\": " + detail,
                 rc == CURLE_OPERATION_TIMEDOUT ? ErrorCode::kTimeout : ErrorCode::kUnknown);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // With redirects followed, this is the status of the last reply. A 204 succeeds with an empty
  // string, while 208 and 226 count as failures although they are 2xx.
  if (status >= 200 && status <= 207) return reply;
  return Error(ErrorReplyText(static_cast<int>(status), reply), ErrorCode::kRemote);
}

}  // namespace

std::string ReasonPhrase(int status) {
  static const std::map<int, std::string> texts = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
      {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
      {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
      {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
      {413, "Request Entity Too Large"}, {414, "Request URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Requested Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
      {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  auto it = texts.find(status);
  return it == texts.end() ? std::string() : it->second;
}

std::string ErrorReplyText(int status, std::string_view body) {
  // For these two the body is ignored, even if it holds a message.
  if (status == 401 || status == 403) return ReasonPhrase(status);
  // The last argument turns parse exceptions off, so a body that is not JSON comes back as
  // discarded. An HTML page with status 502 thus gives "Bad Gateway", and an unlisted status such
  // as 599 gives an empty text.
  jsonx::Json j = jsonx::Json::parse(body.begin(), body.end(), nullptr, false);
  if (j.is_discarded()) return ReasonPhrase(status);
  if (j.is_string()) return j.get<std::string>();
  if (!j.is_object()) return kBusyText;
  // Members of the wrong type count as absent.
  if (auto data = TextMember(j, "data"); !data.empty()) return data;
  // Consulted only when data is absent, empty or not a string: {"data":{},"message":"busy"} gives
  // "busy".
  if (auto message = TextMember(j, "message"); !message.empty()) return message;
  const auto* code = jsonx::Find(j, "code");
  const auto* data = jsonx::Find(j, "data");
  // Non-empty data has already returned above, so this matches only empty data: code 500 with
  // empty data and no message yields an empty text instead of kBusyText.
  if (code != nullptr && code->is_number_integer() && code->get<int64_t>() == 500 && data != nullptr &&
      data->is_string())
    return data->get<std::string>();
  return kBusyText;
}

Result<std::string> QelRemoteService::Get(std::string_view body) const { return Send(*this, "GET", body); }
Result<std::string> QelRemoteService::Post(std::string_view body) const { return Send(*this, "POST", body); }

// Applies to every service in the process, from the next request on; a transfer already running
// keeps the limit it was given.
void SetRequestTimeoutForTest(std::chrono::milliseconds timeout) { g_timeout_ms = static_cast<long>(timeout.count()); }

}  // namespace vdr::qelhttp
