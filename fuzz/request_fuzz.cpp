// The request path of the web servers: bytes of a connection through the request reader
// with its head limits and a route's body cap, the route table, the console's file server
// and the reply's serialisation. The first input byte chooses how the bytes arrive (in one
// piece or in small pieces), so that partial heads and bodies are exercised too.
#include <utility>  // before Boost.Asio: g++ 12 and std::exchange

#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <cstdint>
#include <sstream>

#include "qellib/net/httpd/fileserver.h"
#include "qellib/net/httpd/httpd.h"
#include "qellib/net/httpd/request_reader.h"
#include "vodaderav/assets/assets.h"

namespace {

using namespace vdr;
using vdr::httpd::BeastRequest;
namespace http = boost::beast::http;

const httpd::Mux& Routes() {
  static httpd::Mux* mux = [] {
    auto* m = new httpd::Mux();
    m->Handle("/", httpd::FileServer(assets::AssetFS()), 8 * 1024);
    m->Handle("/echo", [](const httpd::Request& req, httpd::Response& res) {
      res.Set("X-Query", req.Query("q"));
      res.Set("X-Header", req.Header("X-Echo"));
      (void)req.QueryValues();
      res.body = req.body;
    });
    return m;
  }();
  return *mux;
}

void Serve(httpd::RequestReader& reader, httpd::Request head, BeastRequest breq) {
  head.body = std::move(breq.body());
  httpd::Response res;
  auto route = Routes().Find(head.path);
  if (route) route->handler(head, res);
  else httpd::NotFound(res);
  http::response<http::string_body> bres{static_cast<http::status>(res.status), breq.version()};
  for (const auto& [k, v] : res.headers) {
    std::string value = v;
    for (auto& c : value)
      if (c == '\r' || c == '\n') c = ' ';
    bres.set(k, value);
  }
  bres.body() = std::move(res.body);
  bres.prepare_payload();
  std::ostringstream out;
  out << bres;
  (void)reader;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] % 2 ? size : 1 + data[0] % 61;
  std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  boost::beast::flat_buffer buf;
  std::size_t fed = 0;
  // Up to three pipelined requests per input.
  for (int request = 0; request < 3; ++request) {
    httpd::RequestReader reader(16 * 1024, 100);
    httpd::Request head;
    bool stop = false;
    for (;;) {
      auto st = reader.Feed(buf);
      if (st == httpd::RequestReader::Step::kMore) {
        if (fed == in.size()) {
          stop = true;
          break;
        }
        std::size_t n = std::min(piece, in.size() - fed);
        auto space = buf.prepare(n);
        std::memcpy(space.data(), in.data() + fed, n);
        buf.commit(n);
        fed += n;
        continue;
      }
      if (st == httpd::RequestReader::Step::kHead) {
        head = reader.Head();
        auto route = Routes().Find(head.path);
        std::size_t cap = route && route->body_limit ? route->body_limit(head) : 64 * 1024;
        if (reader.DeclaredOver(cap)) {
          stop = true;
          break;
        }
        (void)reader.ExpectsContinue();
        reader.SetBodyLimit(cap);
        continue;
      }
      if (st == httpd::RequestReader::Step::kDone) {
        Serve(reader, head, reader.Release());
        break;
      }
      stop = true;  // refused: the connection would close
      break;
    }
    if (stop) break;
  }
  return 0;
}
