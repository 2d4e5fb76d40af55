// A scriptable stand-in for the venue's cloud, for tests and the demo.
//
// Routes are keyed by method and path (the query is not part of the key). They come from
// fixture files of a venue directory and from handlers registered in code; a code handler
// wins over a fixture. A pattern ending in "*" matches every path that starts with what
// precedes it. The front-desk operation endpoint POST /api/k7/operating is dispatched by
// the body's operationType to an operation handler or an operation fixture.
//
// Fixture files (venue directory):
//   <dir>/<path>.json                GET <path> answers the file's content, status 200
//   <dir>/<path>.<METHOD>.json       the same for another method (POST, DELETE, ...)
//   <dir>/<dir2>/_any[.METHOD].json  every path below <dir2> (pattern "<dir2>/*")
//   <dir>/operating/<code>.json      reply of the operation endpoint for that code
// Files are served byte for byte, envelope included (or not, for services without one),
// except that "{{base}}" in a reply stands for the server's own BaseURL().
//
// Failures and delays are scripted per route; every request is recorded. The server
// listens on 127.0.0.1 only, each connection on a thread of its own; Stop() ends all.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qellib/common/result/result.h"

namespace vdr::fakecloud {

struct RecordedRequest {
  std::string method;
  std::string path;    // percent-decoded
  std::string query;   // raw, without "?"
  std::string target;  // as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // First header of that name (case-insensitive); nullopt when it was not sent at all.
  std::optional<std::string> Header(std::string_view name) const;
  // First query value of that name, percent-decoded; "" when absent.
  std::string Query(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json; charset=utf-8";
};

using Handler = std::function<Reply(const RecordedRequest&)>;
// An operation handler gets the request and the operationValue text.
using OperationHandler = std::function<Reply(const RecordedRequest&, const std::string& operation_value)>;

// The standard envelope text {"code":code,"data":data,"msg":msg}; data is JSON text.
std::string EnvelopeText(int code, const std::string& data_json, const std::string& msg = "");

class FakeCloud {
 public:
  FakeCloud();
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  // Adds every fixture file below `dir` (later loads replace earlier routes).
  Status LoadVenue(const std::string& dir);
  // A fixed reply for method+pattern.
  void SetRoute(const std::string& method, const std::string& pattern, Reply reply);
  void SetJSON(const std::string& method, const std::string& pattern, const std::string& body, int status = 200);
  // A code handler for method+pattern.
  void Handle(const std::string& method, const std::string& pattern, Handler h);
  // A handler of the operation endpoint for one operation code.
  void HandleOperation(int code, OperationHandler h);

  // The next `times` requests of the route (-1: all) get `reply` instead.
  void Fail(const std::string& method, const std::string& pattern, Reply reply, int times = -1);
  // Requests of the route wait this long before their answer.
  void Delay(const std::string& method, const std::string& pattern, std::chrono::milliseconds d);
  // Requests of the route are read and never answered (the connection stays open until
  // the client gives up or Stop()).
  void Hang(const std::string& method, const std::string& pattern);
  // Drops scripted failures, delays and hangs.
  void ClearScripts();

  // Listens on host:port (port 0 picks a free one) and serves on a background thread.
  Status Start(const std::string& host = "127.0.0.1", int port = 0);
  void Stop();
  int Port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string BaseURL() const;

  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> Requests(const std::string& method, const std::string& path) const;
  int Count(const std::string& method, const std::string& path) const;
  void ClearRequests();

  // Answers one request as the server would (also usable without a socket).
  Reply Serve(const RecordedRequest& req);

 private:
  struct Route;
  struct Script {
    std::optional<Reply> fail;
    int fail_times = 0;  // -1: always
    std::chrono::milliseconds delay{0};
    bool hang = false;
  };
  struct Impl;

  static std::string Key(const std::string& method, const std::string& pattern);
  std::optional<Handler> Find(const std::string& method, const std::string& path) const;
  Reply ServeOperation(const RecordedRequest& req);
  // The scripted part for this request: a hang, a delay, a failure.
  Script TakeScript(const std::string& method, const std::string& path);
  void WaitWhileRunning();

  mutable std::mutex mu_;
  std::map<std::string, Handler> routes_;  // key "METHOD pattern"
  std::map<int, OperationHandler> operations_;
  std::map<std::string, Script> scripts_;
  std::vector<RecordedRequest> requests_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  int port_ = 0;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vdr::fakecloud
