// The shares of the cloud calls that requests make: a request thread that calls a peer of
// the cloud takes a place of that peer's share for the call, so that a peer that is slow
// or hangs holds at most its share of the REST server's workers and never those the local
// routes need. The share is taken by the transport itself (QelRemoteService), for every
// call, so no list of routes or callers can leave one out.
//
// A share is per peer (the name a client gives it, else the base address) and per caller
// family within the peer (CallerFamily; one family unless a handler names its own), at
// most `per_peer` calls at once; all request-made calls together are at most `total`. A
// call past either fails at once with code full and the text "服务繁忙，请稍后再试"; the
// handler answers with its own failure reply, and the request is marked (RequestScope::
// Refused) so that the REST engine can answer 503 instead. Once refused, a request's later
// calls fail the same way at once: it holds no other peer's share for an answer it will
// not give.
//
// Calls made outside a request (start-up downloads, terminal workflows, cloud pushes, pool
// tasks) take no share: they are bounded by the threads that make them, and REST load never
// refuses them.
//
// The refusals are logged once per episode and share: "云端调用已满：%s 同时 %d 个，新请求答 503"
// when they begin, "云端调用回落：%s 共拒绝 %d 个请求" once the share is back at half.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "qellib/common/result/result.h"
#include "qellib/tools/query/drop_episode.h"

namespace vdr::http {

inline constexpr const char* kCloudBusy = "服务繁忙，请稍后再试";
inline constexpr int kCallsPerPeer = 8;
inline constexpr int kCallsInTotal = 64;

// One bounded share: at most `limit` holders at once.
class CallShare {
 public:
  CallShare(std::string name, int limit);
  const std::string& Name() const { return name_; }
  // Takes a place; false (the refusal counted) when the share is in use.
  bool TryEnter();
  void Leave();
  int Running() const;

 private:
  const std::string name_;
  const int limit_;
  mutable std::mutex mu_;
  int running_ = 0;
  query::DropEpisode episode_;
};

// The limits (at start-up, before the first request, or in tests); values below 1 keep the
// defaults above. Shares made before keep their limits.
void SetCallShares(int per_peer, int total);

// While it lives, the calling thread serves a request: the cloud calls it makes take their
// shares. Scopes nest as one.
class RequestScope {
 public:
  RequestScope();
  ~RequestScope();
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;
  // Whether the calling thread serves a request.
  static bool Active();
  // Whether a cloud call of the current request was refused by a share.
  static bool Refused();
  // Marks the current request refused: a handler that found its peer's work in use by
  // another request (a registration running) and gave up at once.
  static void MarkRefused();
};

// While it lives, the cloud calls of the current request belong to the caller family
// `name`: to each peer they hold a share apart from the other callers' (the turnstile's
// swipes beside the lockers). Outside a request it changes nothing.
class CallerFamily {
 public:
  explicit CallerFamily(std::string name);
  ~CallerFamily();
  CallerFamily(const CallerFamily&) = delete;
  CallerFamily& operator=(const CallerFamily&) = delete;

 private:
  std::string previous_;
};

// The places one call holds, released when it ends; holds nothing outside a request.
class CallPlace {
 public:
  // Takes the total's place and the share of `peer` for the current caller family; on a
  // refusal holds nothing and ok() is false.
  explicit CallPlace(const std::string& peer);
  ~CallPlace();
  CallPlace(const CallPlace&) = delete;
  CallPlace& operator=(const CallPlace&) = delete;
  bool ok() const { return ok_; }
  // The refusal: code full, text kCloudBusy.
  static Error Busy();

 private:
  std::shared_ptr<CallShare> total_, share_;
  bool ok_ = true;
};

}  // namespace vdr::http
