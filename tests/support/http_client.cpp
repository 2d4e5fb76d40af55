/*
 * Gives tests two ways to talk to a server over TCP: an HTTP exchange parsed by Boost.Beast, and a
 * raw byte exchange over plain sockets for requests that have to go out exactly as written. Each
 * call opens its own connection, blocks until the exchange ends, and reports a failed connection
 * through its return value, not by throwing. The multipart builder collects text that is passed to
 * the first as body and headers.
 */
#include <utility>  // before Boost.Asio: g++ 12 and std::exchange

#include "tests/support/http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <strings.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace vdr::testkit {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

std::string HttpReply::Header(const std::string& name) const {
  // Names compare without regard to case and the first match wins: of two Set-Cookie headers only
  // the earlier value is given. An absent header and an empty one both give "".
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return "";
}

HttpReply HttpDo(const std::string& method, int port, const std::string& target, const std::string& body,
                 const std::vector<std::pair<std::string, std::string>>& headers, const std::string& host) {
  HttpReply out;
  try {
    boost::asio::io_context io;
    tcp::resolver resolver(io);
    tcp::socket sock(io);
    boost::asio::connect(sock, resolver.resolve(host, std::to_string(port)));
    http::request<http::string_body> req{http::string_to_verb(method), target, 11};
    req.set(http::field::host, host);
    // A body goes as JSON, as the console sends it, unless the test names its type.
    if (!body.empty()) req.set(http::field::content_type, "application/json");
    // set() replaces a field of the same name, so these override the Host and Content-Type
    // defaults above.
    for (const auto& [k, v] : headers) req.set(k, v);
    req.body() = body;
    // Derives Content-Length from the body, so it has to come after the body is assigned.
    req.prepare_payload();
    http::write(sock, req);
    boost::beast::flat_buffer buf;
    http::response_parser<http::string_body> parser;
    parser.body_limit(1ULL << 30);
    // An answer to HEAD may carry a Content-Length with no body behind it; without the skip the
    // read would wait for those bytes.
    if (method == "HEAD") parser.skip(true);
    http::read(sock, buf, parser);
    auto res = parser.release();
    out.status = res.result_int();
    for (const auto& f : res) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    out.body = res.body();
    // With `ec` a failing shutdown is ignored; the throwing form would land in the catch below and
    // turn a complete reply into status 0.
    boost::system::error_code ec;
    sock.shutdown(tcp::socket::shutdown_both, ec);
  } catch (const std::exception&) {
    out.status = 0;
  }
  return out;
}

// Plain sockets: a blocking Asio read waits in poll() and would not see the receive timeout.
std::string RawExchange(int port, const std::string& request, int idle_ms, bool half_close) {
  std::string out;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return out;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // For example, 1500 ms becomes 1 s and 500000 us.
  timeval tv{idle_ms / 1000, (idle_ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    for (std::size_t sent = 0; sent < request.size();) {
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;  // the server answered early and closed, or stopped reading
      sent += static_cast<std::size_t>(n);
    }
    if (half_close) ::shutdown(fd, SHUT_WR);
    char buf[4096];
    // Ends on 0 (the server closed) and on -1 (timeout or error) alike, keeping what was read. The
    // timeout starts anew with each recv, so a server that keeps sending can hold the call longer
    // than `idle_ms`.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

MultipartForm& MultipartForm::Field(const std::string& name, const std::string& value) {
  parts_ += "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  return *this;
}

MultipartForm& MultipartForm::File(const std::string& name, const std::string& filename, const std::string& content) {
  parts_ += "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + filename +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
  return *this;
}

// Leaves `parts_` without the closing boundary, so further parts can still be added after a call.
std::string MultipartForm::Body() const { return parts_ + "--" + boundary_ + "--\r\n"; }

}  // namespace vdr::testkit
