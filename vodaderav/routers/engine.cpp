/*
 * Keeps the route table and runs each request through it. Serve wraps Dispatch, turning exceptions
 * into a 500 and logging one line; Dispatch sets the CORS headers, finds the row with Match and
 * calls its handler. AsRoute gives the HTTP server callbacks that use the same Match, so body
 * limit, over-size answer and handler agree on the row. The callbacks hold this, and the table is
 * read without a lock: finish registering before serving, and keep the engine alive and in place.
 */
#include "vodaderav/routers/engine.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "pkg/common/common.h"
#include "pkg/http/call_share.h"
#include "qellib/common/clock/clock.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/net/httpd/fileserver.h"
#include "qellib/platform/files.h"

namespace vdr::routers {
namespace {

// The leading slash is dropped and empty segments are kept: "/a/b" gives a, b; "/a/" gives a and
// an empty one; "/" gives a single empty one. A trailing slash therefore makes a different path.
std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = path.empty() || path[0] != '/' ? 0 : 1;
  while (true) {
    auto slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

// One line per request on standard output, through the logger's buffer: a stalled output
// drops lines (counted) rather than stopping the event loop or a worker.
void WriteRequestLine(const httpd::Request& req, int status) {
  std::string line = "[REST] ";
  line.reserve(32 + req.method.size() + req.path.size());
  line += std::to_string(status);
  line += " | ";
  line += req.method;
  line += ' ';
  line += req.path;
  qellog::StdOut(line);
}

// The client's address without its port ("127.0.0.2:5012" gives "127.0.0.2").
std::string HostOf(const std::string& remote) {
  // The last colon is the one before the port, so "[::1]:5012" gives "[::1]"; a text without a
  // colon is returned whole.
  const auto colon = remote.rfind(':');
  return colon == std::string::npos ? remote : remote.substr(0, colon);
}

bool Fixed(const std::string& pattern) { return pattern.find_first_of(":*") == std::string::npos; }

}  // namespace

void Cors(const httpd::Request& req, httpd::Response& res) {
  // Browsers send Origin with cross-origin requests; without it the headers would serve nobody.
  if (req.Header("Origin").empty()) return;
  res.Set("Access-Control-Allow-Origin", "*");
  res.Set("Access-Control-Allow-Methods", "POST, GET, OPTIONS, PUT, DELETE,UPDATE");
  res.Set("Access-Control-Allow-Headers",
          "Authorization, Content-Length, X-CSRF-Token, Token,session,X_Requested_With,Accept, Origin, Host, "
          "Connection, Accept-Encoding, Accept-Language,DNT, X-CustomHeader, Keep-Alive, User-Agent, "
          "X-Requested-With, If-Modified-Since, Cache-Control, Content-Type, Pragma, tenantId, shopCode");
  res.Set("Access-Control-Expose-Headers",
          "Content-Length, Access-Control-Allow-Origin, Access-Control-Allow-Headers,Cache-Control,"
          "Content-Language,Content-Type,Expires,Last-Modified,Pragma,FooBar, tenantId, shopCode");
  res.Set("Access-Control-Max-Age", "172800");
  res.Set("Access-Control-Allow-Credentials", "false");
}

void Engine::Handle(const std::string& method, const std::string& pattern, HandlerFunc h, std::size_t body_limit) {
  rows_.push_back(Row{method, pattern, Split(pattern), std::move(h), body_limit, {}, {}, false});
  // Stores the row's index and not its address, which could change as rows_ grows.
  if (Fixed(pattern)) exact_.emplace(method + " " + pattern, rows_.size() - 1);
}

// Marks a route already registered, so it must be called after Handle with the very same method
// and pattern. A mismatch throws, which shows a mistyped pattern at registration.
void Engine::Immediate(const std::string& method, const std::string& pattern) {
  for (auto& row : rows_) {
    if (row.method != method || row.pattern != pattern) continue;
    row.immediate = true;
    return;
  }
  throw std::logic_error("no route " + method + " " + pattern + " to answer at once");
}

void Engine::Upload(const std::string& pattern, HandlerFunc h, std::size_t body_limit, std::string over_cap) {
  Handle("POST", pattern, std::move(h), body_limit);
  // Handle has just appended the row, so back() is this route's.
  rows_.back().over_cap = std::move(over_cap);
}

void Engine::DevicePost(const std::string& pattern, HandlerFunc h, std::size_t body_limit, std::string over_cap_json) {
  Handle("POST", pattern, std::move(h), body_limit);
  // A non-empty text here does two things: it is sent as is when the body is too large, and it
  // makes Dispatch keep the handler's own reply when a cloud call was refused.
  rows_.back().over_cap_json = std::move(over_cap_json);
}

void Engine::Static(const std::string& prefix, const std::string& dir) {
  auto files = httpd::FileServer(std::make_shared<httpd::FilesOnlyFS>(dir));
  auto serve = [files, prefix](app::Gin& g) {
    // A copy, because the file server must see the path below the prefix: with prefix "/ui",
    // "/ui/js/a.js" is looked up as "/js/a.js".
    httpd::Request inner = g.Req;
    inner.path = "/" + g.Param("filepath");
    files(inner, g.Res);
    // The file server's redirects (".../index.html" to its folder) name paths without the
    // prefix and lead to a folder, which is never served: not found instead.
    if (g.Res.status == 301) {
      // The Location header has to go, or the 404 would still carry the redirect's target. Header
      // names are compared without regard to case.
      std::erase_if(g.Res.headers, [](const auto& h) {
        return std::equal(h.first.begin(), h.first.end(), std::string_view("location").begin(),
                          std::string_view("location").end(),
                          [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
      });
      httpd::NotFound(g.Res);
    }
  };
  Handle("GET", prefix + "/*filepath", serve);
  // Methods are compared exactly in Match, so HEAD needs a row of its own.
  Handle("HEAD", prefix + "/*filepath", serve);
}

// Among the rows that fit, the one with the most fixed segments wins. "/rcc-call/del/7" fits
// "/rcc-call/del/:lingID" with two fixed segments and sets lingID to 7. The result points into
// rows_, or is null if nothing fits; params may be null when only the row is wanted.
const Engine::Row* Engine::Match(const std::string& method, const std::string& path,
                                 std::map<std::string, std::string>* params) const {
  // A path of a route without path values: that route (none with path values has as many
  // fixed segments).
  if (auto it = exact_.find(method + " " + path); it != exact_.end()) {
    if (params) params->clear();
    return &rows_[it->second];
  }
  const auto segs = Split(path);
  const Row* best = nullptr;
  int best_fixed = -1;
  for (const auto& row : rows_) {
    if (row.method != method) continue;
    const auto& p = row.segments;
    const bool rest = !p.empty() && !p.back().empty() && p.back()[0] == '*';
    if (rest ? segs.size() < p.size() : segs.size() != p.size()) continue;
    int fixed = 0;
    bool ok = true;
    for (std::size_t i = 0; i < p.size() && ok; ++i) {
      if (!p[i].empty() && (p[i][0] == ':' || p[i][0] == '*')) {
        // A ':' value may not be empty, while a '*' value may.
        if (p[i][0] == ':' && segs[i].empty()) ok = false;
        continue;
      }
      ok = p[i] == segs[i];
      ++fixed;
    }
    // Strictly greater, so on a tie the row registered first stays. Starting from -1 lets a row
    // with no fixed segment win as well.
    if (ok && fixed > best_fixed) {
      best = &row;
      best_fixed = fixed;
    }
  }
  if (best && params) {
    params->clear();
    const auto& p = best->segments;
    for (std::size_t i = 0; i < p.size(); ++i) {
      if (p[i].empty()) continue;
      if (p[i][0] == ':') (*params)[p[i].substr(1)] = segs[i];
      if (p[i][0] == '*') {
        // Joins the remaining segments again without a leading slash: "/docs/a/b" gives "a/b".
        std::string rest;
        for (std::size_t k = i; k < segs.size(); ++k) rest += (k > i ? "/" : "") + segs[k];
        (*params)[p[i].substr(1)] = rest;
      }
    }
  }
  return best;
}

void Engine::Dispatch(const httpd::Request& req, httpd::Response& res) const {
  // Set before anything else, so that the 404 and error answers carry the headers too and a page
  // from another origin can read them.
  Cors(req, res);
  if (req.method == "OPTIONS") {
    res.status = 200;
    res.Set("Content-Type", "application/json; charset=utf-8");
    res.body = "\"Options Request!\"";
    return;  // no route takes OPTIONS: nothing more is written
  }
  app::Gin g(req, res);
  const Row* row = Match(req.method, req.path, &g.Params);
  if (!row) {
    res.status = 404;
    res.Set("Content-Type", "text/plain");
    res.body = "404 page not found";
    return;
  }
  // The labels of an error report.
  g.ServiceName = row->pattern;
  g.TenantID = common::CurTenantIDText();
  g.ShopCode = common::CurShopCode();
  g.Version = common::ServerVer();
  // The cloud calls the handler makes take their peers' shares, charged to the client's
  // host; one refused answers the request busy (a device route keeps its own reply).
  const http::RequestScope scope(HostOf(req.remote));
  row->handler(g);
  // Runs after the handler while the scope still lives, so a refusal during the handler replaces
  // whatever answer it wrote.
  if (http::RequestScope::Refused() && row->over_cap_json.empty()) g.Response(503, app::kError, http::kCloudBusy);
}

void Engine::Serve(const httpd::Request& req, httpd::Response& res) const {
  try {
    Dispatch(req, res);
  } catch (const std::exception& e) {
    qellog::StdErr("[Recovery] panic recovered: " + req.method + " " + req.path + ": " + e.what());
    res.status = 500;
    // Drops what the handler had written so far, so no half-made reply goes out with the 500; the
    // headers already set stay.
    res.body.clear();
    res.content = {};
  } catch (...) {
    qellog::StdErr("[Recovery] panic recovered: " + req.method + " " + req.path);
    res.status = 500;
    res.body.clear();
    res.content = {};
  }
  WriteRequestLine(req, res.status);
}

httpd::Route Engine::AsRoute() const {
  httpd::Route route;
  route.handler = [this](const httpd::Request& req, httpd::Response& res) { Serve(req, res); };
  route.immediate_for = [this](const httpd::Request& head) {
    // Dispatch answers OPTIONS without running a handler, so it needs no worker.
    if (head.method == "OPTIONS") return true;
    const Row* row = Match(head.method, head.path);
    // An unknown path counts as immediate as well: its 404 is written without any handler.
    return !row || row->immediate;
  };
  route.body_limit = [this](const httpd::Request& head) {
    const Row* row = Match(head.method, head.path);
    return row ? row->body_limit : kJsonBodyLimit;
  };
  route.too_large = [this](const httpd::Request& head, httpd::Response& res) {
    // This answer does not pass through Serve and Dispatch, so it sets the CORS headers and writes
    // the request line itself.
    Cors(head, res);
    const Row* row = Match(head.method, head.path);
    if (!row) {
      res.status = 404;
      res.Set("Content-Type", "text/plain");
      res.body = "404 page not found";
    } else if (!row->over_cap.empty()) {
      res.status = 500;
      res.Set("Content-Type", "application/json; charset=utf-8");
      res.body = app::EnvelopeText(500, app::kError, row->over_cap);
    } else if (!row->over_cap_json.empty()) {
      res.status = 400;
      res.Set("Content-Type", "application/json; charset=utf-8");
      res.body = row->over_cap_json;
    } else {
      res.status = 400;
      res.Set("Content-Type", "application/json; charset=utf-8");
      // A route without a text of its own answers as for a body that cannot be bound: HTTP 400
      // with 500 in the envelope.
      res.body = app::EnvelopeText(500, app::kError, app::kBindFailed);
    }
    WriteRequestLine(head, res.status);
  };
  return route;
}

}  // namespace vdr::routers
