// The one account per host (AddressGroup) of every byte the broker holds for it: its
// connections' rings as far as their pages are resident, the deliveries queued for its
// clients, the QoS 1 and 2 messages in flight both ways, its sessions (online and kept) with
// their wills, filters and acknowledgement queues. All hosts together hold at most one
// process-wide total; who gives way there is the shared fair-share rule (hostshare::Ledger):
// a host within its fair share always gets in, and the host furthest above its own gives
// room back (the broker's reclaimer closes its stuck subscribers first, then its longest-idle
// connections, then its kept sessions offline longest).
//
// Two holders are not counted against the hosts: the service's own publications (host "",
// never refused) and loopback clients (127.0.0.1, ::1: the console's page and the assistant
// programs on this PC), whose first `loopback_reserve` bytes are a reserve of their own.
//
// A refusal leaves the holding to its kind's own rule (CONNACK 3, SUBACK 0x80, a dropped
// copy, a closed connection) and is logged once per episode of its host and kind at Warn,
// its line naming the host's fair share; the episode ends, logged with its count, once the
// host holds no more than half its fair share or holds nothing:
//   "MQTT服务 地址%s订阅已满(%d字节) 拒绝新订阅" / "MQTT服务 地址%s订阅恢复 共拒绝%d个订阅"
//   "MQTT服务 地址%s待发消息已满(%d字节) 丢弃新消息" / "MQTT服务 地址%s待发消息恢复 共丢弃%d条消息"
//   "MQTT服务 地址%s缓冲区已满(%d字节) 关闭连接" / "MQTT服务 地址%s缓冲区恢复 共关闭%d个连接"
//   "MQTT服务 地址%s会话已满(%d字节) 拒绝连接" / "MQTT服务 地址%s会话恢复 共拒绝%d个连接"
//
// Charges are counted per account at once and handed to the shared ledger in steps of
// kChargeStep, so that a delivery rarely takes the shared lock: the ledger may lag each
// host by less than a step.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "qellib/net/broker/sessions.h"
#include "qellib/net/hostshare/ledger.h"

namespace vdr::broker::service {

// A 4–8 GiB front-desk PC can give the broker half a GiB without risk to the service.
constexpr int64_t kDefaultMaxHeldBytes = int64_t{512} << 20;
// However many hosts hold something, each may hold this much: a connection, its session and
// a few pages of its rings. Small, so that hosts at the floor cannot fill a small total among
// them and leave nobody above their share to take room from.
constexpr int64_t kHeldBytesFloor = int64_t{64} << 10;
constexpr int64_t kDefaultLoopbackReserve = int64_t{32} << 20;
constexpr int64_t kChargeStep = 16 << 10;

// What a refused holding was, for its log lines.
enum class Holding { kFilters, kDeliveries, kBuffers, kSessions };
constexpr int kHoldings = 4;

class HostBytes : public std::enable_shared_from_this<HostBytes> {
 public:
  HostBytes(int64_t total, int64_t loopback_reserve = kDefaultLoopbackReserve, int64_t floor = kHeldBytesFloor);

  // Asked (off every lock of the accounts) when a host within its fair share took room
  // at the total: `host`, the one furthest above its fair share, should free `bytes`.
  using Reclaimer = std::function<void(const std::string& host, int64_t bytes)>;
  void SetReclaimer(Reclaimer r);
  // Asked (at most every 100 ms, off every lock) while the hosts hold more than three
  // quarters of the total: what costs nobody anything (empty rings' storage) should be given
  // back before anyone is refused.
  void SetPressure(std::function<void()> p);

  class Account final : public sessions::ChargeAccount {
   public:
    Account(std::shared_ptr<HostBytes> owner, std::string address);
    ~Account() override;
    // Takes n bytes when the host may hold them; else counts a refusal and takes nothing.
    bool Take(int64_t n, Holding kind);
    // Whether n more bytes may be held, counting a refusal when not; charged later.
    bool Admit(int64_t n, Holding kind);
    // Take without counting a refusal (a holder that will ask again shortly).
    bool TryTake(int64_t n);
    void Give(int64_t n) { Charge(-n); }
    // Counts bytes held (a negative delta gives them back), whether they fit or not.
    void Charge(int64_t delta) override;
    int64_t Held() const { return held_.load(); }
    const std::string& Address() const { return address_; }

   private:
    friend class HostBytes;
    // Under owner_->mu_: hands what is pending to the ledger.
    void FlushLocked();
    // What of `held` the ledger counts (the reserve and the service's own are outside it).
    int64_t Counted(int64_t held) const;
    std::shared_ptr<HostBytes> owner_;
    const std::string address_;
    const bool service_, loopback_;
    std::atomic<int64_t> held_{0};
    std::atomic<int64_t> pending_{0};  // charged here, not yet in the ledger
    int64_t flushed_ = 0;              // under owner_->mu_: `held_` as the ledger last saw it
    std::atomic<bool> episode_{false};  // a refusal of this host is being counted
  };

  // The account of an address (one object per address while it is held; "" the service).
  std::shared_ptr<Account> For(const std::string& address);
  int64_t Total() const { return total_; }
  // Everything the ledger counts, and one host's part of it (pending charges included).
  int64_t Held();
  int64_t Held(const std::string& address);
  int64_t FairShare(const std::string& address);

 private:
  bool Decide(Account& a, int64_t n, Holding kind, bool take, bool count = true);
  // Whether the host's episodes are over (ended now, or none was open).
  bool EndEpisodesLocked(const std::string& address, bool gone);

  const int64_t total_, loopback_reserve_;
  std::atomic<int64_t> approx_held_{0};  // the ledger's total, for the lock-free fast path
  std::mutex mu_;                        // the ledger, the accounts and the episodes
  hostshare::Ledger ledger_;
  std::map<std::string, std::weak_ptr<Account>> accounts_;
  struct Episodes {
    uint64_t refused[kHoldings] = {};
  };
  std::map<std::string, Episodes> episodes_;
  Reclaimer reclaimer_;
  std::function<void()> pressure_;
  std::atomic<int64_t> pressed_at_{0};  // steady-clock nanoseconds of the last pressure call
};

}  // namespace vdr::broker::service
