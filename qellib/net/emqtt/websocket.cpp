// The websocket bridge: one websocket on "/mqtt" to one TCP connection to the broker.
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket.hpp>

#include <array>
#include <atomic>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/net/emqtt/emqtt.h"

namespace vdr::emqtt {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

struct Target {
  std::string host, port;
};

Result<Target> ParseTcpAddr(const std::string& addr) {
  const std::string scheme = "tcp://";
  if (addr.rfind(scheme, 0) != 0) return Error(gofmt::Sprintf("parse %q: unsupported scheme", addr));
  std::string hostport = addr.substr(scheme.size());
  auto colon = hostport.rfind(':');
  if (colon == std::string::npos || colon + 1 == hostport.size())
    return Error(gofmt::Sprintf("address %s: missing port in address", hostport));
  return Target{hostport.substr(0, colon), hostport.substr(colon + 1)};
}

// The subprotocol to answer with: "mqtt" when offered, else the first one offered.
std::string ChooseProtocol(std::string_view offered) {
  std::string first;
  size_t pos = 0;
  while (pos <= offered.size()) {
    size_t end = offered.find(',', pos);
    if (end == std::string_view::npos) end = offered.size();
    std::string item(offered.substr(pos, end - pos));
    while (!item.empty() && item.front() == ' ') item.erase(0, 1);
    while (!item.empty() && item.back() == ' ') item.pop_back();
    if (item == "mqtt") return item;
    if (first.empty()) first = item;
    pos = end + 1;
  }
  return first;
}

// The handshake request as the websocket stream reads it, from the head the server parsed.
beast::http::request<beast::http::empty_body> UpgradeRequest(const httpd::Request& head) {
  beast::http::request<beast::http::empty_body> req;
  req.method_string(head.method);
  req.target(head.target);
  req.version(head.version);
  for (const auto& [name, value] : head.headers) req.insert(name, value);
  return req;
}

// Both copy directions on one event loop of the bridge's own; the first to end closes
// both sides, and the other then ends on its error.
class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  Bridge(net::io_context& ioc, tcp::socket client) : ws_(std::move(client)), up_(ioc) {}

  void Run(const httpd::Request& head, const Target& target) {
    std::string proto = ChooseProtocol(head.Header("Sec-WebSocket-Protocol"));
    ws_.set_option(websocket::stream_base::decorator([proto](websocket::response_type& res) {
      if (!proto.empty()) res.set(beast::http::field::sec_websocket_protocol, proto);
    }));
    beast::error_code ec;
    ws_.accept(UpgradeRequest(head), ec);
    if (ec) return;
    ws_.binary(true);
    tcp::resolver resolver(up_.get_executor());
    auto eps = resolver.resolve(target.host, target.port, ec);
    if (!ec) net::connect(up_, eps, ec);
    if (ec) {  // the broker cannot be reached: the websocket is dropped
      Stop();
      return;
    }
    ReadTcp();
    ReadWs();
  }

 private:
  // TCP to websocket: up to 2048 bytes, sent as one binary message.
  void ReadTcp() {
    auto self = shared_from_this();
    up_.async_read_some(net::buffer(tcp_buf_), [self](beast::error_code ec, size_t n) {
      if (ec || n == 0) return self->Stop();
      self->ws_.async_write(net::buffer(self->tcp_buf_.data(), n), [self](beast::error_code ec2, size_t) {
        if (ec2) return self->Stop();
        self->ReadTcp();
      });
    });
  }

  // Websocket to TCP: one message at a time; an empty one ends the bridge.
  void ReadWs() {
    auto self = shared_from_this();
    ws_.async_read(ws_buf_, [self](beast::error_code ec, size_t n) {
      if (ec || n == 0) return self->Stop();
      net::async_write(self->up_, self->ws_buf_.data(), [self](beast::error_code ec2, size_t written) {
        if (ec2 || written == 0) return self->Stop();
        self->ws_buf_.consume(written);
        self->ReadWs();
      });
    });
  }

  void Stop() {
    if (stopped_.exchange(true)) return;
    beast::error_code ec;
    beast::get_lowest_layer(ws_).shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).close(ec);
    up_.shutdown(tcp::socket::shutdown_both, ec);
    up_.close(ec);
  }

  websocket::stream<tcp::socket> ws_;
  tcp::socket up_;
  std::array<uint8_t, 2048> tcp_buf_{};
  beast::flat_buffer ws_buf_;
  std::atomic<bool> stopped_{false};
};

// Runs one bridge on the connection's own thread until both directions have ended.
void WebsocketTcpProxy(httpd::TakenSocket sock, const httpd::Request& head, const Target& target) {
  net::io_context ioc;
  beast::error_code ec;
  // The socket moves to this bridge's own event loop.
  tcp::socket own(ioc);
  const bool ipv6 = sock.IPv6();
  own.assign(ipv6 ? tcp::v6() : tcp::v4(), sock.Native(), ec);
  if (ec) return;  // the descriptor is closed with `sock`
  (void)sock.Release();
  auto bridge = std::make_shared<Bridge>(ioc, std::move(own));
  bridge->Run(head, target);
  bridge.reset();
  ioc.run();
}

bool IsUpgrade(const httpd::Request& req) {
  std::string up = req.Header("Upgrade");
  for (auto& c : up) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return up == "websocket";
}

}  // namespace

Status AddWebsocketHandler(httpd::Mux& mux, const std::string& pattern, const std::string& addr) {
  auto target = ParseTcpAddr(addr);
  if (!target.ok()) return target.error();
  Target t = target.value();
  mux.Handle(pattern, [t](const httpd::Request& req, httpd::Response& res) {
    if (req.Header("Origin").empty()) {  // a handshake without an Origin is refused
      res.status = 403;
      res.body = "Forbidden\n";
      return;
    }
    if (!IsUpgrade(req)) {
      res.status = 400;
      res.body = "Bad Request\n";
      return;
    }
    res.takeover = [t](httpd::TakenSocket sock, const httpd::Request& head) { WebsocketTcpProxy(std::move(sock), head, t); };
  }, 8 * 1024);
  return Status::Ok();
}

}  // namespace vdr::emqtt
