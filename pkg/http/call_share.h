// The shares of the cloud calls that requests make: a request thread that calls a peer of
// the cloud takes a place of that peer's share for the call, so that a peer that is slow
// or hangs holds at most its share of the REST server's workers and never those the local
// routes need. The share is taken by the transport itself (QelRemoteService), for every
// call, so no list of routes or callers can leave one out.
//
// A share is per peer (the name a client gives it, else the base address) and per caller
// family within the peer (CallerFamily; one family unless a handler names its own), at
// most `per_peer` calls at once; all request-made calls together are at most `total`.
// Within a share one host (the REST client's address) holds at most half of it (at least
// one), so that a host flooding a peer leaves room for another host's calls. A call past
// any of these fails at once with code full and the text "服务繁忙，请稍后再试"; the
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
// when they begin, "云端调用回落：%s 共拒绝 %d 个请求" once the share is back at half; those of
// a host at its part once per episode, share and host: "云端调用已满：%s 来自 %s 同时 %d 个，
// 该来源新请求答 503", and "云端调用回落：%s 来自 %s 共拒绝 %d 个请求" once the host holds half
// its part or less.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "qellib/common/result/result.h"
#include "qellib/net/hostshare/ledger.h"
#include "qellib/tools/query/drop_episode.h"

namespace vdr::http {

inline constexpr const char* kCloudBusy = "服务繁忙，请稍后再试";
inline constexpr int kCallsPerPeer = 8;
inline constexpr int kCallsInTotal = 64;

// One bounded share: at most `limit` holders at once, of which one host holds at most
// HostPart(): half the limit, at least 1 (with `host_parts`), else the whole limit.
class CallShare {
 public:
  CallShare(std::string name, int limit, bool host_parts = true);
  const std::string& Name() const { return name_; }
  int HostPart() const { return host_part_; }
  // Takes a place for `host`; false (the refusal counted) when the share is in use or the
  // host holds its part of it.
  bool TryEnter(const std::string& host);
  void Leave(const std::string& host);
  int Running() const;
  int Running(const std::string& host) const;

 private:
  // Ends the episode of `host` when it holds half its part or less (under mu_).
  void EndHostEpisode(const std::string& host, uint64_t dropped);

  const std::string name_;
  const int limit_, host_part_;
  mutable std::mutex mu_;
  hostshare::Ledger held_;  // counts only: the rule here is the fixed part per host
  query::DropEpisode episode_;
  // The hosts refused at their part whose episode has not ended; each holds more than half
  // its part, so there are never more than the limit's holders.
  std::map<std::string, query::DropEpisode> host_episodes_;
};

// The limits (at start-up, before the first request, or in tests); values below 1 keep the
// defaults above. Shares made before keep their limits.
void SetCallShares(int per_peer, int total);

// While it lives, the calling thread serves a request of `host` (the client's address): the
// cloud calls it makes take their shares, charged to that host. Scopes nest as one (the
// outer one's host holds).
class RequestScope {
 public:
  explicit RequestScope(std::string host = "");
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
  // Takes the total's place and the share of `peer` for the current caller family, charged
  // to the request's host; on a refusal holds nothing and ok() is false.
  explicit CallPlace(const std::string& peer);
  ~CallPlace();
  CallPlace(const CallPlace&) = delete;
  CallPlace& operator=(const CallPlace&) = delete;
  bool ok() const { return ok_; }
  // The refusal: code full, text kCloudBusy.
  static Error Busy();

 private:
  std::shared_ptr<CallShare> total_, share_;
  std::string host_;
  bool ok_ = true;
};

}  // namespace vdr::http
