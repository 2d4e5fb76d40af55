// The websocket bridge: one websocket on "/mqtt" to one TCP connection to the broker.
//
// Every bridge runs on a strand of the broker's loops as two coroutines (one per direction),
// so an open bridge costs its two sockets and its buffers, never a thread; the descriptor
// budget counts both, and the broker the third, its end of the bridge's connection. The server hands
// the upgraded socket over on a thread of its own; the bridge moves it to a loop at once and
// lets that thread go.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket.hpp>

#include <array>
#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <mutex>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/net/broker/admission.h"
#include "qellib/net/broker/loops.h"
#include "qellib/net/emqtt/emqtt.h"
#include "qellib/net/fdbudget/fdbudget.h"
#include "qellib/net/hostshare/ledger.h"

namespace vdr::emqtt {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using broker::service::Executor;

// The broker's own packet limit: a longer websocket message could only carry a packet the
// broker refuses, so it is refused here before it is held.
constexpr std::size_t kMaxMessage = 262'144;
// The opening and the closing handshake each complete within this.
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
constexpr int kDefaultMaxWebsockets = 1024;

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

// An endpoint as the broker's sockets write one: "a.b.c.d:port" (IPv4-mapped too), "[v6]:port".
std::string EndpointText(const tcp::endpoint& ep) {
  auto a = ep.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6());
  if (a.is_v6()) return gofmt::Sprintf("[%s]:%d", a.to_string(), ep.port());
  return gofmt::Sprintf("%s:%d", a.to_string(), ep.port());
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

// The open bridges of one handler, under its cap, shared among the peers' hosts by the
// fair-share rule (hostshare::Ledger): at the cap a host within its fair share gets in and
// the host furthest above its own closes its oldest bridge; a host past its share is refused.
// Loopback (the console's page on this PC) keeps broker::service::kLoopbackConnections of
// its own beyond the cap. A refusal starts an episode logged once, "MQTT WS 连接数已满(%d个)
// 拒绝新连接"; the first bridge taken with the count back at half the cap ends it, "MQTT WS
// 连接数恢复 共拒绝%d个连接".
class BridgeCount {
 public:
  explicit BridgeCount(int cap) : cap_(cap), ledger_(cap) {}

  // One place, held until the bridge has closed both sockets.
  class Place {
   public:
    Place(std::shared_ptr<BridgeCount> count, std::string host) : count_(std::move(count)), host_(std::move(host)) {}
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place() { count_->Left(*this); }
    // How to close the bridge when its host gives way (it must not block).
    void OnGiveWay(std::function<void()> stop) {
      std::lock_guard lk(count_->mu_);
      stop_ = std::move(stop);
    }

    fdbudget::Hold sockets;  // the bridge's two in the descriptor budget

   private:
    friend class BridgeCount;
    std::shared_ptr<BridgeCount> count_;
    const std::string host_;
    std::function<void()> stop_;             // under count_->mu_
    std::list<Place*>::iterator in_host_;    // among its host's places, oldest first
  };

  // A place for a websocket from `remote`, or none.
  static std::shared_ptr<Place> Take(const std::shared_ptr<BridgeCount>& self, const std::string& remote) {
    const std::string host = broker::service::AddressGroup(remote);
    std::function<void()> give_way;
    std::shared_ptr<Place> place;
    {
      std::lock_guard lk(self->mu_);
      auto& mine = self->hosts_[host];
      if (self->refused_ != 0 && self->open_ <= self->cap_ / 2) {
        qellog::Warnf("MQTT WS 连接数恢复 共拒绝%d个连接", self->refused_);
        self->refused_ = 0;
      }
      const int64_t more = self->Counted(host, mine.size() + 1) - self->Counted(host, mine.size());
      const auto v = more == 0 ? hostshare::Verdict{hostshare::Verdict::Kind::kTake, {}, 0} : self->ledger_.Ask(host, more);
      if (v.kind == hostshare::Verdict::Kind::kRefuse) {
        if (self->refused_++ == 0) qellog::Warnf("MQTT WS 连接数已满(%d个) 拒绝新连接", self->cap_);
        if (mine.empty()) self->hosts_.erase(host);
        return nullptr;
      }
      if (v.kind == hostshare::Verdict::Kind::kTakeFrom) {
        // The oldest bridge of the host furthest above its share that can still be closed.
        for (Place* p : self->hosts_[v.from])
          if (p->stop_) {
            give_way = std::exchange(p->stop_, nullptr);
            break;
          }
      }
      self->ledger_.Charge(host, more);
      ++self->open_;
      place = std::make_shared<Place>(self, host);
      auto& list = self->hosts_[host];
      place->in_host_ = list.insert(list.end(), place.get());
    }
    if (give_way) give_way();
    return place;
  }

 private:
  int64_t Counted(const std::string& host, size_t open) const {
    const bool loopback = host == "127.0.0.1" || host == "::1" || host == "::1/64";
    const int64_t n = static_cast<int64_t>(open);
    return loopback ? std::max<int64_t>(0, n - broker::service::kLoopbackConnections) : n;
  }
  void Left(Place& p) {
    std::lock_guard lk(mu_);
    auto it = hosts_.find(p.host_);
    if (it == hosts_.end()) return;
    ledger_.Charge(p.host_, Counted(p.host_, it->second.size() - 1) - Counted(p.host_, it->second.size()));
    it->second.erase(p.in_host_);
    if (it->second.empty()) hosts_.erase(it);
    --open_;
  }

  const int cap_;
  std::mutex mu_;  // all below
  hostshare::Ledger ledger_;
  std::map<std::string, std::list<Place*>> hosts_;
  int open_ = 0;
  uint64_t refused_ = 0;
};

class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  Bridge(const Executor& ex, std::shared_ptr<BridgeCount::Place> place) : ws_(ex), up_(ex), place_(std::move(place)) {}

  // Takes the upgraded socket onto the loop and starts the bridge there.
  static void Start(httpd::TakenSocket sock, const httpd::Request& head, const Target& target,
                    std::shared_ptr<BridgeCount::Place> place) {
    auto ex = broker::service::NewStrand();
    auto bridge = std::make_shared<Bridge>(ex, place);
    // Its host gives way: the bridge closes on its own strand.
    place->OnGiveWay([ex, weak = std::weak_ptr<Bridge>(bridge)] {
      net::post(ex, [weak] {
        if (auto b = weak.lock()) b->Stop();
      });
    });
    beast::error_code ec;
    auto& own = beast::get_lowest_layer(bridge->ws_);
    own.assign(sock.IPv6() ? tcp::v6() : tcp::v4(), sock.Native(), ec);
    if (ec) return;  // the descriptor is closed with `sock`
    (void)sock.Release();
    // Resolved here, on the server's hand-over thread: the loop never waits for a lookup.
    auto eps = tcp::resolver(ex).resolve(target.host, target.port, ec);
    if (ec) return bridge->Stop();  // the broker cannot be reached: the websocket is dropped
    net::co_spawn(ex, Run(bridge, UpgradeRequest(head), ChooseProtocol(head.Header("Sec-WebSocket-Protocol")), std::move(eps)),
                  net::detached);
  }

 private:
  static net::awaitable<void> Run(std::shared_ptr<Bridge> self, beast::http::request<beast::http::empty_body> req,
                                  std::string proto, tcp::resolver::results_type eps) {
    auto& ws = self->ws_;
    ws.set_option(websocket::stream_base::decorator([proto](websocket::response_type& res) {
      if (!proto.empty()) res.set(beast::http::field::sec_websocket_protocol, proto);
    }));
    ws.set_option(websocket::stream_base::timeout{kHandshakeTimeout, websocket::stream_base::none(), false});
    ws.read_message_max(kMaxMessage);
    ws.binary(true);
    beast::error_code ec;
    co_await ws.async_accept(req, net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return self->Stop();
    // The broker counts the connection against the websocket's peer, not the loopback.
    const tcp::endpoint broker = eps.begin()->endpoint();
    self->up_.open(broker.protocol(), ec);
    if (!ec) self->up_.bind({broker.address().is_loopback() ? broker.address() : net::ip::address(), 0}, ec);
    if (!ec) {
      auto peer = beast::get_lowest_layer(ws).remote_endpoint(ec);
      auto local = self->up_.local_endpoint(ec);
      if (!ec) self->named_ = broker::service::NameBridgedConnection(EndpointText(local), EndpointText(peer));
    }
    if (!ec) co_await self->up_.async_connect(broker, net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return self->Stop();  // the broker cannot be reached: the websocket is dropped
    auto ex = self->up_.get_executor();
    net::co_spawn(ex, TcpToWs(self), net::detached);
    net::co_spawn(ex, WsToTcp(self), net::detached);
  }

  // TCP to websocket: up to 2048 bytes, sent as one binary message.
  static net::awaitable<void> TcpToWs(std::shared_ptr<Bridge> self) {
    std::array<uint8_t, 2048> buf;
    beast::error_code ec;
    for (;;) {
      size_t n = co_await self->up_.async_read_some(net::buffer(buf), net::redirect_error(net::use_awaitable, ec));
      if (ec || n == 0) break;
      co_await self->ws_.async_write(net::buffer(buf.data(), n), net::redirect_error(net::use_awaitable, ec));
      if (ec) break;
    }
    self->Stop();
  }

  // Websocket to TCP: each piece of a message as it arrives, so a bridge holds one piece,
  // never a whole message. A message over the broker's packet limit is closed 1009 by the
  // stream itself, at its frame header; a text message is closed 1003 before any of it is
  // passed on; an empty message ends the bridge.
  static net::awaitable<void> WsToTcp(std::shared_ptr<Bridge> self) {
    auto& ws = self->ws_;
    std::array<uint8_t, 8192> buf;
    beast::error_code ec;
    size_t message = 0;  // bytes of the current message so far
    for (;;) {
      size_t n = co_await ws.async_read_some(net::buffer(buf), net::redirect_error(net::use_awaitable, ec));
      if (ec) break;
      if (ws.got_text()) {
        co_await ws.async_close(websocket::close_code::unknown_data, net::redirect_error(net::use_awaitable, ec));
        break;
      }
      message += n;
      if (ws.is_message_done()) {
        if (message == 0) break;
        message = 0;
      }
      if (n == 0) continue;
      co_await net::async_write(self->up_, net::buffer(buf.data(), n), net::redirect_error(net::use_awaitable, ec));
      if (ec) break;
    }
    self->Stop();
  }

  // Closes both sockets; the other direction then ends on its error.
  void Stop() {
    if (stopped_) return;
    stopped_ = true;
    beast::error_code ec;
    auto& own = beast::get_lowest_layer(ws_);
    own.shutdown(tcp::socket::shutdown_both, ec);
    own.close(ec);
    up_.shutdown(tcp::socket::shutdown_both, ec);
    up_.close(ec);
  }

  websocket::stream<tcp::socket> ws_;
  tcp::socket up_;
  std::shared_ptr<BridgeCount::Place> place_;
  std::shared_ptr<void> named_;  // the broker's view of up_ as the websocket's peer
  bool stopped_ = false;  // on the bridge's strand (or before it runs there)
};

bool IsUpgrade(const httpd::Request& req) {
  std::string up = req.Header("Upgrade");
  for (auto& c : up) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return up == "websocket";
}

}  // namespace

Status AddWebsocketHandler(httpd::Mux& mux, const std::string& pattern, const std::string& addr, int max_websockets) {
  auto target = ParseTcpAddr(addr);
  if (!target.ok()) return target.error();
  Target t = target.value();
  auto count = std::make_shared<BridgeCount>(max_websockets > 0 ? max_websockets : kDefaultMaxWebsockets);
  mux.Handle(pattern, [t, count](const httpd::Request& req, httpd::Response& res) {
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
    auto place = BridgeCount::Take(count, req.remote);
    if (place && fdbudget::Admit(fdbudget::Use::kBridge, -1, "MQTT WS", 2))
      place->sockets = fdbudget::Hold::Adopt(fdbudget::Use::kBridge, 2);
    if (!place || !place->sockets) {
      res.status = 503;
      res.body = "Service Unavailable\n";
      return;
    }
    // A hand-over that never runs drops the place with the callable.
    res.takeover = [t, place](httpd::TakenSocket sock, const httpd::Request& head) {
      Bridge::Start(std::move(sock), head, t, place);
    };
  }, 8 * 1024);
  return Status::Ok();
}

}  // namespace vdr::emqtt
