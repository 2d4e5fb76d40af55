// A blocking HTTP/1.1 client for tests (one request per connection).
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vdr::testkit {

struct HttpReply {
  int status = 0;  // 0: no answer (connection failed)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string Header(const std::string& name) const;
};

// A body is sent with Content-Type application/json unless `headers` name another type.
HttpReply HttpDo(const std::string& method, int port, const std::string& target, const std::string& body = "",
                 const std::vector<std::pair<std::string, std::string>>& headers = {},
                 const std::string& host = "127.0.0.1");
inline HttpReply HttpGet(int port, const std::string& target,
                         const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  return HttpDo("GET", port, target, "", headers);
}

// Writes `request` as it stands, then reads until the server closes the connection or
// nothing comes for `idle_ms`; gives everything read ("" when the connection failed).
// With `half_close` the writing side is shut after the request, as a client that sends
// nothing more.
std::string RawExchange(int port, const std::string& request, int idle_ms = 5000, bool half_close = false);

// A multipart/form-data body as a browser's upload form sends it.
class MultipartForm {
 public:
  explicit MultipartForm(std::string boundary = "----vdrFormBoundary7MA4YWxkTrZu0gW") : boundary_(std::move(boundary)) {}
  MultipartForm& Field(const std::string& name, const std::string& value);
  MultipartForm& File(const std::string& name, const std::string& filename, const std::string& content);
  std::string Body() const;  // the parts and the closing boundary
  std::string ContentType() const { return "multipart/form-data; boundary=" + boundary_; }
  // The Content-Type header for HttpDo.
  std::vector<std::pair<std::string, std::string>> Headers() const { return {{"Content-Type", ContentType()}}; }

 private:
  std::string boundary_;
  std::string parts_;
};

}  // namespace vdr::testkit
