/*
 * Counts the running requests of one route family under a mutex, taking a new one only when the
 * episode's Offer grants it. Each TryEnter that returned true needs exactly one Leave, or the
 * count drifts; a refused caller must not call it.
 */
#include "vodaderav/routers/cloud_share.h"

#include "qellib/common/qellog/qellog.h"

namespace vdr::routers {

CloudShare::CloudShare(std::string family, int limit)
    : family_(std::move(family)), limit_(limit < 1 ? 1 : limit), episode_(static_cast<size_t>(limit_)) {}

bool CloudShare::TryEnter() {
  std::lock_guard lock(mu_);
  const auto a = episode_.Offer(static_cast<size_t>(running_));
  if (a.started) qellog::Infof("云端调用已满：%s 同时 %d 个，新请求答 503", family_, limit_);
  if (a.ended != 0) qellog::Infof("云端调用回落：%s 共拒绝 %d 个请求", family_, a.ended);
  if (!a.take) return false;
  ++running_;
  return true;
}

void CloudShare::Leave() {
  std::lock_guard lock(mu_);
  --running_;
}

int CloudShare::Running() const {
  std::lock_guard lock(mu_);
  return running_;
}

}  // namespace vdr::routers
