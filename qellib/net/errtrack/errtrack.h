// The error-tracking client: failures that the service reports go to a self-hosted error
// tracker as events (message, level "error", tags), in the tracker's envelope format over
// HTTP(S) with libcurl.
//
// The destination is a DSN, "<scheme>://<key>@<host>[:<port>][/<path>]/<project>" (scheme
// http or https), given only in the process environment as VDR_ERROR_DSN. An event goes to
// <scheme>://<host>[:<port>][/<path>]/api/<project>/envelope/ with the key in the
// X-Sentry-Auth header (never in the address, never logged).
//
// Capture never waits: events are queued for one sender thread, at most Options::queue of
// them; past that an event is dropped. A delivery that fails (no answer within
// Options::timeout, a refused connection, a status other than 2xx) is logged once until a
// delivery succeeds again: "错误上报发送失败：%s".
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "qellib/common/result/result.h"

namespace vdr::errtrack {

inline constexpr const char* kDsnVariable = "VDR_ERROR_DSN";

struct Dsn {
  std::string scheme;   // "http" or "https"
  std::string key;      // the project's public key
  std::string host;     // host, with ":port" when the DSN names one
  std::string path;     // "" or "/prefix" before the project
  std::string project;  // the project id

  // <scheme>://<host><path>/api/<project>/envelope/
  std::string EnvelopeURL() const;
};

// Reads a DSN. Errors (the text never repeats the DSN, which holds the key):
// "错误上报地址格式应为 https://<key>@<host>/<project>".
Result<Dsn> ParseDsn(std::string_view text);

struct Event {
  std::string message;                      // the error text
  std::map<std::string, std::string> tags;  // shown with the event, searchable
};

// The envelope of one event: a header line with the event id, an item header of type
// "event" with the payload's length, and the event's JSON: event_id, timestamp (Unix
// seconds), platform "native", level "error", logger, release, message.formatted, tags.
std::string EnvelopeText(const Event& e, const std::string& event_id, double unix_seconds, const std::string& release);

struct Options {
  std::size_t queue = 16;                    // events waiting for the sender; more are dropped
  std::chrono::milliseconds timeout{10'000};  // one delivery, connecting included
  std::string release;                       // the service's version, sent with each event
  std::string client = "vodaderav";          // named in the auth header with the release
};

class Client {
 public:
  Client(Dsn dsn, Options opt);
  // Stops the sender after the delivery in progress; events still waiting are dropped.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Queues the event; false when the queue is full and the event is dropped.
  bool Capture(Event e);

  // Counts so far: events delivered (2xx), failed, dropped at a full queue.
  struct Counts {
    uint64_t delivered = 0, failed = 0, dropped = 0;
  };
  Counts Stats() const;

 private:
  void Run();
  Status Deliver(const Event& e);

  const Dsn dsn_;
  const Options opt_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Event> queue_;
  bool stopping_ = false;
  Counts counts_;
  bool failing_ = false;  // sender thread only: a failure line was written in this episode
  std::thread sender_;
};

// The process-wide client of VDR_ERROR_DSN, made on the first call and never destroyed;
// nullptr when the variable is unset or empty, or when it cannot be read (logged once:
// "错误上报地址 VDR_ERROR_DSN 无法使用：%s").
Client* FromEnvironment(const std::string& release);

}  // namespace vdr::errtrack
