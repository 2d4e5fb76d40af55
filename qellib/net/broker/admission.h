// Who may hold a place at the broker. At most `cap` connections are open at once, from
// accept until their stop, shared among the hosts (AddressGroup) by the fair-share rule
// (hostshare::Ledger): at the cap a host within its fair share gets in, and the host
// furthest above its own makes room (a socket of it still waiting for its CONNECT, else its
// longest-idle connection, closed by the server); a host past its share is refused (closed
// unread). Loopback keeps kLoopbackConnections of its own beyond the cap. At most
// `connecting` of them wait for their CONNECT, and one host at most the same fraction of
// those as of its fair share of the open ones: a new socket past either closes the
// longest-waiting socket of its own host (past the host's share) or of the host holding most
// waiting sockets (past the total) and takes its place: one that has sent nothing, or part
// of its CONNECT and nothing more, for a second. When every waiting socket is younger or has
// bytes the loops have yet to read (a storm), the newcomer waits beside them, within the
// bounds of open connections. A real client's CONNECT arrives within that second even when a
// storm made the kernel drop its first segments, so a storm of honest clients gets in and
// silent sockets only ever push out one another.
//
// Each refusal or closing is logged once per episode at Warn, and the episode's end with its
// count once the count is back at half its bound (at the next accept):
//   "MQTT服务 连接数已满(%d个) 关闭新连接" / "MQTT服务 连接数恢复 共拒绝%d个连接"
//   "MQTT服务 地址%s连接数已满(%d个) 关闭新连接" / "MQTT服务 地址%s连接数恢复 共拒绝%d个连接"
//   "MQTT服务 未登录连接数已满(%d个) 关闭等待最久的连接" / "MQTT服务 未登录连接数恢复 共关闭%d个连接"
//   "MQTT服务 地址%s未登录连接数已满(%d个) 关闭等待最久的连接" /
//   "MQTT服务 地址%s未登录连接数恢复 共关闭%d个连接"
// (an address's episodes also end when its last connection closes).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "qellib/net/hostshare/ledger.h"

namespace vdr::broker::service {

struct AdmissionLimits {
  int cap = 10000;
  int connecting = 1024;
};
// Loopback clients (the console's page, the assistant programs on this PC) keep this many
// connections of their own beyond the cap and its fair shares.
constexpr int kLoopbackConnections = 64;

class Admission;

// One place, held from accept until the connection's stop.
class Ticket {
 public:
  Ticket(std::shared_ptr<Admission> owner, std::string address) : owner_(std::move(owner)), address_(std::move(address)) {}
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;
  ~Ticket() { Release(); }
  // Whether bytes of the socket have arrived, asked from its accept on (its task may start
  // well after a storm's CONNECT is in the socket). Runs under the admission's lock: it must
  // not block.
  void Watch(std::function<bool()> sent);
  // How to close the socket if a newcomer takes its place before its CONNECT (called at
  // once when that has already happened). Runs under the admission's lock: it must not block.
  void OnEvict(std::function<void()> evict);
  // The CONNECT has been read: the place leaves the budget of those not yet connected.
  void Connected();
  void Release();

 private:
  friend class Admission;
  std::shared_ptr<Admission> owner_;
  std::string address_;
  // Under the admission's lock:
  bool connecting_ = true, released_ = false, evicted_ = false;
  std::function<void()> evict_;
  std::function<bool()> sent_;
  std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
  std::list<Ticket*>::iterator waiting_;  // in Admission::waiting_ while connecting_
};

class Admission : public std::enable_shared_from_this<Admission> {
 public:
  explicit Admission(AdmissionLimits limits);
  // A place for a socket from `remote` ("host:port"), or nullptr when refused.
  std::shared_ptr<Ticket> Admit(const std::string& remote);
  int Open() const;
  int Connecting() const;
  // How a host furthest above its fair share makes room when no socket of it waits for its
  // CONNECT: its longest-idle connection is closed. Runs under the admission's lock: it
  // must not block.
  void SetGiveWay(std::function<void(const std::string&)> give_way);

 private:
  friend class Ticket;
  // Refusals (or closings) in a row while a count is at its bound.
  struct Episode {
    uint64_t refused = 0;
  };
  struct PerAddress {
    int open = 0, connecting = 0;
    Episode full, connecting_full;
  };
  // Under mu_: the ticket leaves the sockets waiting for CONNECT.
  void StopWaiting(Ticket& t);
  // Under mu_: closes the longest-waiting socket of `address` (of the address with most
  // waiting sockets when empty) that has sent nothing, or has stalled in its CONNECT.
  // Whether one was closed.
  bool EvictOldest(const std::string& address);
  void Left(const std::string& address);
  void LeftLocked(const std::string& address);

  // What of a host's open connections the ledger counts (loopback's reserve is outside it).
  int64_t Counted(const std::string& host, int open) const;
  // Under mu_: how many sockets waiting for CONNECT the host may hold.
  int ConnectingShare(const std::string& host) const;

  const AdmissionLimits limits_;
  hostshare::Ledger open_ledger_;  // under mu_: the open connections by host
  std::function<void(const std::string&)> give_way_;
  mutable std::mutex mu_;
  int open_ = 0, connecting_ = 0;
  Episode full_, connecting_full_;
  std::map<std::string, PerAddress> addresses_;
  std::list<Ticket*> waiting_;  // the sockets waiting for CONNECT, longest-waiting first
};

// The host part of "host:port" / "[v6]:port".
std::string HostOf(const std::string& remote);
// The address a remote counts against: its IPv4 host, or the /64 of its IPv6 host
// ("2001:db8:1:2::/64").
std::string AddressGroup(const std::string& remote);

// The websocket bridge dials the broker over loopback on behalf of a websocket's peer: it
// names its own end of that connection ("127.0.0.1:port") before it dials, so that the
// broker counts the connection against the peer and shows the peer's address. Lasts while
// the returned value is held.
std::shared_ptr<void> NameBridgedConnection(const std::string& local, const std::string& peer);
// The peer a bridged connection from `remote` stands for, when it is one.
std::optional<std::string> BridgedPeer(const std::string& remote);

}  // namespace vdr::broker::service
