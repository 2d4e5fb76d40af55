#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "qellib/platform/socket.h"
#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/net/qeltcp/qeltcp.h"
#include "qellib/common/nodestroy/nodestroy.h"
#include "qellib/common/qellog/qellog.h"

namespace vdr::qeltcp {

namespace {

constexpr size_t kReadBuffer = 4096;
// A line longer than this is handed on in pieces, so a peer that never sends LF cannot
// grow the reader without end.
constexpr size_t kMaxLine = 64 * 1024;
constexpr const char* kReplyPrefix = "小岚通信服务端反馈:";

// The process-wide link state; never destroyed (the link task runs until the process ends).
struct Link {
  std::mutex mu;  // guards conn, log, type
  std::shared_ptr<platform::Socket> conn;
  LogFunc log;
  std::string type;
  std::mutex write_mu;  // one line per write, never interleaved
};

Link& L() {
  static NoDestroy<Link> link;
  return *link;
}

void Report(const std::string& text) {
  LogFunc log;
  {
    std::lock_guard lk(L().mu);
    log = L().log;
  }
  if (log) log(text);
}

void SetConn(std::shared_ptr<platform::Socket> c) {
  std::lock_guard lk(L().mu);
  L().conn = std::move(c);
}

// Forgets the connection a link task served, unless a newer one has taken its place.
void ClearConn(const std::shared_ptr<platform::Socket>& c) {
  std::lock_guard lk(L().mu);
  if (L().conn == c) L().conn.reset();
}

// Lines ending in LF from one socket, through one buffer kept for the connection's life.
class LineReader {
 public:
  explicit LineReader(std::shared_ptr<platform::Socket> s) : s_(std::move(s)) {}

  Result<std::string> ReadLine() {
    for (;;) {
      if (auto lf = pending_.find('\n'); lf != std::string::npos) return Take(lf + 1);
      if (pending_.size() >= kMaxLine) return Take(kMaxLine);
      auto n = s_->Read(buf_, sizeof buf_);
      if (!n.ok()) return n.error();
      pending_.append(reinterpret_cast<const char*>(buf_), n.value());
    }
  }

 private:
  std::string Take(size_t n) {
    std::string line = pending_.substr(0, n);
    pending_.erase(0, n);
    return line;
  }
  std::shared_ptr<platform::Socket> s_;
  uint8_t buf_[kReadBuffer];
  std::string pending_;
};

std::string WithoutLineEnd(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// Serves the connection that ReconnectionService registered.
void doTask(const std::shared_ptr<platform::Socket>& conn) {
  std::string type;
  {
    std::lock_guard lk(L().mu);
    type = L().type;
  }
  LineReader reader(conn);
  for (;;) {
    auto line = reader.ReadLine();
    if (!line.ok()) {
      Report(kReplyPrefix + line.ErrorText());
      break;
    }
    if (line.value() == kProbe) {
      if (auto st = SendMessage(type); !st.ok()) Report(kReplyPrefix + st.ErrorText());
    } else {
      Report(kReplyPrefix + WithoutLineEnd(std::move(line).value()));
    }
    clock::Sleep(std::chrono::seconds(1));
  }
  Report("小岚辅助服务器已断开");
  ClearConn(conn);
  conn->Close();
}

// Bumped by StopForTest: a link task started under an older value ends at its next turn.
std::atomic<uint64_t> g_generation{0};

void ReconnectionService(const std::string& address, uint64_t generation) {
  while (g_generation.load() == generation) {
    std::shared_ptr<platform::Socket> conn;
    try {
      if (auto d = platform::Dial(address); d.ok()) {
        conn = d.value();
        // Registered before it is announced: a sender that sees the line can use it.
        SetConn(conn);
        Report(gofmt::Sprintf("连接 %s 小岚", address));
        doTask(conn);
      }
    } catch (const std::exception& e) {
      Report(gofmt::Sprintf("小岚辅助连接 panics: %v", std::string(e.what())));
      if (conn) ClearConn(conn);
    }
    if (g_generation.load() != generation) return;
    clock::Sleep(std::chrono::seconds(3));
  }
}

void PrintLine(const std::string& text) { qellog::StdOut(text); }

}  // namespace

void NewClient(const config::TCPSection& cfg, LogFunc log) {
  {
    std::lock_guard lk(L().mu);
    L().log = std::move(log);
    L().type = cfg.Type;
  }
  std::thread(ReconnectionService, cfg.Host + ":" + cfg.Port, g_generation.load()).detach();
}

void StopForTest() { g_generation.fetch_add(1); }

Status SendMessage(const std::string& text) {
  std::shared_ptr<platform::Socket> conn;
  {
    std::lock_guard lk(L().mu);
    conn = L().conn;
  }
  if (!conn) return Error(kNotConnected);
  const std::string line = text + "\r\n";
  {
    std::lock_guard lk(L().write_mu);
    if (auto st = conn->WriteAll(reinterpret_cast<const uint8_t*>(line.data()), line.size()); !st.ok()) return st;
  }
  Report(gofmt::Sprintf("SEND：%d", static_cast<int64_t>(line.size())));
  return Status::Ok();
}

void SendServiceData(const std::vector<QelServiceData>& jobs) {
  for (const auto& job : jobs) {
    auto wire = toXML(job);
    if (!wire.ok()) {
      PrintLine(wire.ErrorText());
      continue;
    }
    if (auto st = SendMessage(wire.value()); !st.ok()) PrintLine(st.ErrorText());
  }
}

}  // namespace vdr::qeltcp
