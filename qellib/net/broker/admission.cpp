#include "qellib/net/broker/admission.h"

#include <algorithm>

#include "qellib/common/qellog/qellog.h"

namespace vdr::broker::service {

namespace {
// The first refusal of an episode is logged, and its count when the episode ends.
bool Refuse(uint64_t& refused) { return refused++ == 0; }
}  // namespace

std::string HostOf(const std::string& remote) {
  auto colon = remote.rfind(':');
  return colon == std::string::npos ? remote : remote.substr(0, colon);
}

void Ticket::Connected() {
  std::lock_guard lk(mu_);
  if (!connecting_ || released_) return;
  connecting_ = false;
  owner_->Left(address_, true);
}

void Ticket::Release() {
  bool connecting;
  {
    std::lock_guard lk(mu_);
    if (released_) return;
    released_ = true;
    connecting = connecting_;
  }
  if (connecting) owner_->Left(address_, true);
  owner_->Left(address_, false);
}

Admission::Admission(AdmissionLimits limits)
    : limits_(limits),
      per_address_connecting_(std::max(1, static_cast<int>(static_cast<int64_t>(limits.connecting) * limits.per_address /
                                                           std::max(1, limits.cap)))) {}

int Admission::Open() const {
  std::lock_guard lk(mu_);
  return open_;
}

std::shared_ptr<Ticket> Admission::Admit(const std::string& remote) {
  const std::string host = HostOf(remote);
  std::lock_guard lk(mu_);
  // Episodes end once their count is back at half the bound.
  if (full_.refused != 0 && open_ <= limits_.cap / 2) {
    qellog::Warnf("MQTT服务 连接数恢复 共拒绝%d个连接", full_.refused);
    full_.refused = 0;
  }
  if (connecting_full_.refused != 0 && connecting_ <= limits_.connecting / 2) {
    qellog::Warnf("MQTT服务 未登录连接数恢复 共拒绝%d个连接", connecting_full_.refused);
    connecting_full_.refused = 0;
  }
  if (open_ >= limits_.cap) {
    if (Refuse(full_.refused)) qellog::Warnf("MQTT服务 连接数已满(%d个) 关闭新连接", limits_.cap);
    return nullptr;
  }
  if (connecting_ >= limits_.connecting) {
    if (Refuse(connecting_full_.refused)) qellog::Warnf("MQTT服务 未登录连接数已满(%d个) 关闭新连接", limits_.connecting);
    return nullptr;
  }
  auto& a = addresses_[host];
  if (a.full.refused != 0 && a.open <= limits_.per_address / 2 && a.connecting <= per_address_connecting_ / 2) {
    qellog::Warnf("MQTT服务 地址%s连接数恢复 共拒绝%d个连接", host, a.full.refused);
    a.full.refused = 0;
  }
  if (a.open >= limits_.per_address || a.connecting >= per_address_connecting_) {
    if (Refuse(a.full.refused))
      qellog::Warnf("MQTT服务 地址%s连接数已满(%d个) 关闭新连接", host,
                    a.open >= limits_.per_address ? limits_.per_address : per_address_connecting_);
    if (a.open == 0) addresses_.erase(host);
    return nullptr;
  }
  ++open_;
  ++connecting_;
  ++a.open;
  ++a.connecting;
  return std::make_shared<Ticket>(shared_from_this(), host);
}

void Admission::Left(const std::string& address, bool connecting) {
  std::lock_guard lk(mu_);
  auto it = addresses_.find(address);
  if (connecting) {
    --connecting_;
    if (it != addresses_.end()) --it->second.connecting;
    return;
  }
  --open_;
  if (it == addresses_.end()) return;
  if (--it->second.open > 0) return;
  if (it->second.full.refused != 0)
    qellog::Warnf("MQTT服务 地址%s连接数恢复 共拒绝%d个连接", address, it->second.full.refused);
  addresses_.erase(it);
}

}  // namespace vdr::broker::service
