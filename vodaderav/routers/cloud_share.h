// The share of request threads that one family of routes waiting on an outside peer (the
// reception service, the release server, the call-bell registry, the base-data services)
// may hold at once, so that a slow or hanging peer never takes the workers the local routes
// need. The families are named in one table (routers.cpp, InitRouter).
//
// A request of a family finds at most Rest.CloudCalls others of it running; past that it is
// answered at once 503 {"code":503,"data":"服务繁忙，请稍后再试","msg":"fail"}. The refusals
// are logged once per episode: "云端调用已满：%s 同时 %d 个，新请求答 503" when they begin,
// "云端调用回落：%s 共拒绝 %d 个请求" once the family is back at half its share.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "qellib/tools/query/drop_episode.h"

namespace vdr::routers {

inline constexpr const char* kCloudBusy = "服务繁忙，请稍后再试";

class CloudShare {
 public:
  CloudShare(std::string family, int limit);
  const std::string& Family() const { return family_; }
  // Takes a place; false (the refusal counted) when the family's share is in use.
  bool TryEnter();
  void Leave();
  int Running() const;

 private:
  const std::string family_;
  const int limit_;
  mutable std::mutex mu_;
  int running_ = 0;
  query::DropEpisode episode_;
};

}  // namespace vdr::routers
