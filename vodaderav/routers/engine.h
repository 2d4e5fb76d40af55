// The REST API's engine: one route table by method and path, served as a single catch-all
// route of an httpd::Mux of its own, with the API's middleware around every request.
//
// Patterns are slash-separated; a segment ":name" takes one path segment as a path value,
// a last segment "*name" takes the rest of the path. A path matches a pattern with the same
// number of segments whose fixed segments are equal; among several, the one with the most
// fixed segments wins, then the one registered first. No route for the method and path →
// 404 "404 page not found" (also for a path known under another method).
//
// Middleware, in order, for every request, routed or not:
//   1. the request line on standard output, without the query ("[REST] 200 | GET /version"),
//      through the output's buffer: on its way within 50 ms, and at exit;
//   2. recovery: an exception from a handler is written to standard error and answered
//      with status 500 and an empty body; the server runs on;
//   3. CORS: with an "Origin" header the six Access-Control headers; an OPTIONS request is
//      answered 200 with the JSON string "Options Request!" whatever its path.
//
// Cloud calls: a handler's calls to the cloud take their peers' shares (pkg/http
// call_share.h); a request one of whose calls was refused is answered 503
// {"code":503,"data":"服务繁忙，请稍后再试","msg":"fail"} whatever the handler wrote, except on a
// device route, which keeps its own reply. A route that reaches no peer is never refused.
//
// Bodies: each route reads at most its own cap (64 KiB unless it says otherwise); a larger
// body is not read: the route answers 400 {"code":500,"data":"请检查参数","msg":"fail"}
// (an upload route: 500 with its own refusal; a device route: 400 with its own JSON) and
// the connection closes.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "qellib/net/httpd/httpd.h"
#include "vodaderav/app/app.h"

namespace vdr::routers {

using HandlerFunc = std::function<void(app::Gin&)>;

inline constexpr std::size_t kJsonBodyLimit = 64 * 1024;

class Engine {
 public:
  void Handle(const std::string& method, const std::string& pattern, HandlerFunc h,
              std::size_t body_limit = kJsonBodyLimit);
  void GET(const std::string& pattern, HandlerFunc h) { Handle("GET", pattern, std::move(h)); }
  void POST(const std::string& pattern, HandlerFunc h, std::size_t body_limit = kJsonBodyLimit) {
    Handle("POST", pattern, std::move(h), body_limit);
  }
  // A POST whose body may reach `body_limit`; a larger one is not read and is refused (500)
  // with `over_cap` instead of the binding reply.
  void Upload(const std::string& pattern, HandlerFunc h, std::size_t body_limit, std::string over_cap);
  // A POST from a device that is answered in a JSON text of its own, not the envelope; a
  // body over `body_limit` is not read and is answered 400 with `over_cap_json`.
  void DevicePost(const std::string& pattern, HandlerFunc h, std::size_t body_limit, std::string over_cap_json);
  void PUT(const std::string& pattern, HandlerFunc h) { Handle("PUT", pattern, std::move(h)); }
  void DELETE(const std::string& pattern, HandlerFunc h) { Handle("DELETE", pattern, std::move(h)); }
  // The registered route answers at once from what the process holds (no peer, no file, no
  // lock held for long): it runs on the server's event loop, as the OPTIONS answers and the
  // 404s do. A route not registered is a fault of the table: throws.
  void Immediate(const std::string& method, const std::string& pattern);
  // GET and HEAD of `prefix`/*filepath over the files of `dir` (relative to the working
  // directory): regular files only; directories, anything missing and the file server's
  // redirects to a folder are not found.
  void Static(const std::string& prefix, const std::string& dir);

  // Serves one request through the middleware and the table.
  void Serve(const httpd::Request& req, httpd::Response& res) const;
  // The catch-all route for an httpd::Mux: handler, per-route body cap, over-cap reply.
  httpd::Route AsRoute() const;

  struct Row {
    std::string method;
    std::string pattern;
    std::vector<std::string> segments;
    HandlerFunc handler;
    std::size_t body_limit = kJsonBodyLimit;
    std::string over_cap;  // refusal text for an over-cap body; "" → the binding reply
    std::string over_cap_json;  // a device route's JSON for an over-cap body (status 400)
    bool immediate = false;             // answered on the event loop
  };
  // The route for the method and path, with its path values; nullptr when none.
  const Row* Match(const std::string& method, const std::string& path,
                   std::map<std::string, std::string>* params = nullptr) const;
  const std::vector<Row>& Rows() const { return rows_; }

 private:
  void Dispatch(const httpd::Request& req, httpd::Response& res) const;
  std::vector<Row> rows_;
  // The rows without path values by "METHOD /path", the first registered of each.
  std::unordered_map<std::string, std::size_t> exact_;
};

// The six CORS headers, set when the request carries "Origin".
void Cors(const httpd::Request& req, httpd::Response& res);

}  // namespace vdr::routers
