/*
 * Decides which repeated peer events get log lines and writes a count when an episode ends.
 * Callers update one table under a mutex; a single detached thread, started by the first
 * occurrence, sleeps until the earliest deadline and writes the ending lines. A change counter and
 * a notification on the clock scope tell that thread when its deadline may be out of date.
 */
#include "vodaderav/events/peer_episode_log.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "qellib/common/clock/scope.h"
#include "qellib/common/nodestroy/nodestroy.h"
#include "qellib/common/qellog/qellog.h"

namespace vdr::events {
namespace {

struct KindLines {
  const char* ended;         // a peer's episode that repeated: peer, count
  const char* others_start;  // the table is full: the peer limit
  const char* others_ended;  // count
};
// In the order of Repeat.
constexpr std::array<KindLines, kRepeatKinds> kLines = {{
    {"IP:%s 未匹配CAN信息的连接共%d次 均已关闭", "未匹配CAN信息的地址超过%d个 其余地址的连接不再逐个记录",
     "其余地址未匹配CAN信息的连接共%d次 均已关闭"},
    {"%s 未发送数据即关闭的连接共%d次", "未发送数据即关闭连接的网关超过%d个 其余网关的连接不再逐个记录",
     "其余网关未发送数据即关闭的连接共%d次"},
    {"%s 重新连接并接管通道共%d次", "重新连接的网关超过%d个 其余网关的重连不再逐个记录",
     "其余网关重新连接并接管通道共%d次"},
    {"地址: %s  未在系统中注册 共收到%d条消息", "未注册的地址超过%d个 其余地址的消息不再逐个记录",
     "其余未注册地址共收到%d条消息"},
    {"地址: %s 未经检测的在线反馈共%d次", "未经检测即反馈在线的地址超过%d个 其余地址不再逐个记录",
     "其余地址未经检测的在线反馈共%d次"},
}};

class Log {
 public:
  PeerEpisodes::Line Occurred(Repeat kind, const std::string& peer) {
    std::call_once(started_, [this] { std::thread([this] { Run(); }).detach(); });
    PeerEpisodes::Line line;
    {
      std::lock_guard lk(mu_);
      line = episodes_.Occurred(kind, peer, clock::SteadyNow());
    }
    // Raised after the table has changed and before the notification, so the thread either reads
    // the new table or sees the counter moved.
    changed_.fetch_add(1);
    scope_->Notify();
    return line;
  }

  void Reset() {
    {
      std::lock_guard lk(mu_);
      episodes_ = PeerEpisodes();
    }
    changed_.fetch_add(1);
    scope_->Notify();
  }

  uint64_t Count(Repeat kind, const std::string& peer) const {
    std::lock_guard lk(mu_);
    return episodes_.Count(kind, peer);
  }

 private:
  void Run() {
    for (;;) {
      // Read before the table: a later change then differs from this value and ends the wait, even
      // if it came before the wait began.
      const uint64_t seen = changed_.load();
      std::optional<clock::SteadyPoint> next;
      {
        std::lock_guard lk(mu_);
        next = episodes_.NextEnd();
      }
      // An occurrence meanwhile may start an episode that ends sooner.
      auto changed = [this, seen] { return changed_.load() != seen; };
      if (!next) {
        scope_->WaitReady(changed);
        continue;
      }
      (void)clock::WaitUntil(*next, *scope_, changed);
      std::vector<PeerEpisodes::Ended> ended;
      {
        std::lock_guard lk(mu_);
        // Also reached when a change cut the wait short; End then returns only what is over by
        // now. Occurrences at 0, 10 and 50 s end at min(50 + 60, 3600) = 110 s with count 3.
        ended = episodes_.End(clock::SteadyNow());
      }
      for (const auto& e : ended) {
        const KindLines& l = kLines[static_cast<size_t>(e.kind)];
        if (e.peer.empty()) {
          qellog::Warnf(l.others_ended, e.count);
        } else if (e.count > 1) {
          // A count of 1 gets no ending line, since the caller was already told to write that
          // occurrence.
          qellog::Warnf(l.ended, e.peer, e.count);
        }
      }
    }
  }

  mutable std::mutex mu_;
  PeerEpisodes episodes_;
  std::atomic<uint64_t> changed_{0};
  std::shared_ptr<clock::Scope> scope_ = clock::Scope::Root();  // never cancelled
  std::once_flag started_;
};

Log& TheLog() {
  // Never destroyed, because the detached thread keeps using it until the process ends.
  static NoDestroy<Log> log;
  return *log;
}

}  // namespace

bool PeerEpisodeLog::Occurred(Repeat kind, const std::string& peer) {
  const auto line = TheLog().Occurred(kind, peer);
  if (line == PeerEpisodes::Line::kOthers)
    qellog::Warnf(kLines[static_cast<size_t>(kind)].others_start, kRepeatPeers);
  // False for kOthers too: that occurrence is told only by the shared line.
  return line == PeerEpisodes::Line::kFirst;
}

bool PeerEpisodeLog::Repeating(Repeat kind, const std::string& peer) const {
  return TheLog().Count(kind, peer) >= 2;
}

void PeerEpisodeLog::ResetForTest() { TheLog().Reset(); }

PeerEpisodeLog& PeerLog() {
  static PeerEpisodeLog log;
  return log;
}

}  // namespace vdr::events
