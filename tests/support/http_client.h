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

HttpReply HttpDo(const std::string& method, int port, const std::string& target, const std::string& body = "",
                 const std::vector<std::pair<std::string, std::string>>& headers = {},
                 const std::string& host = "127.0.0.1");
inline HttpReply HttpGet(int port, const std::string& target,
                         const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  return HttpDo("GET", port, target, "", headers);
}

}  // namespace vdr::testkit
