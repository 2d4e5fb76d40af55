// Who may hold a place at the broker. At most `cap` connections are open at once, from
// accept until their stop; at most `connecting` of them before their CONNECT has been read;
// and one remote address holds at most `per_address` of the open ones and the same share of
// those not yet connected. A socket past any of them is refused (closed unread).
//
// Each refusal is logged once per episode at Warn, and the episode's end with its count
// once the count is back at half its bound (at the next accept):
//   "MQTT服务 连接数已满(%d个) 关闭新连接" / "MQTT服务 连接数恢复 共拒绝%d个连接"
//   "MQTT服务 未登录连接数已满(%d个) 关闭新连接" / "MQTT服务 未登录连接数恢复 共拒绝%d个连接"
//   "MQTT服务 地址%s连接数已满(%d个) 关闭新连接" / "MQTT服务 地址%s连接数恢复 共拒绝%d个连接"
// (an address's episode also ends when its last connection closes).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vdr::broker::service {

struct AdmissionLimits {
  int cap = 10000;
  int connecting = 64;
  int per_address = 2500;
};

class Admission;

// One place, held from accept until the connection's stop.
class Ticket {
 public:
  Ticket(std::shared_ptr<Admission> owner, std::string address) : owner_(std::move(owner)), address_(std::move(address)) {}
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;
  ~Ticket() { Release(); }
  // The CONNECT has been read: the place leaves the budget of those not yet connected.
  void Connected();
  void Release();

 private:
  std::shared_ptr<Admission> owner_;
  std::string address_;
  std::mutex mu_;
  bool connecting_ = true, released_ = false;
};

class Admission : public std::enable_shared_from_this<Admission> {
 public:
  explicit Admission(AdmissionLimits limits);
  // A place for a socket from `remote` ("host:port"), or nullptr when refused.
  std::shared_ptr<Ticket> Admit(const std::string& remote);
  int Open() const;

 private:
  friend class Ticket;
  // Refusals in a row while a count is at its bound.
  struct Episode {
    uint64_t refused = 0;
  };
  struct PerAddress {
    int open = 0, connecting = 0;
    Episode full;
  };
  void Left(const std::string& address, bool connecting);

  const AdmissionLimits limits_;
  const int per_address_connecting_;
  mutable std::mutex mu_;
  int open_ = 0, connecting_ = 0;
  Episode full_, connecting_full_;
  std::map<std::string, PerAddress> addresses_;
};

// The host part of "host:port" / "[v6]:port".
std::string HostOf(const std::string& remote);

}  // namespace vdr::broker::service
