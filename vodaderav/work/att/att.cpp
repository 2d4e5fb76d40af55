/*
 * Answers the requests of attendance terminals and keeps two maps in memory: the last poll of each
 * terminal and a command queue per serial number. InitAttInfo stores a registering terminal and
 * returns its options. AddCmd fills a queue, and HeartBeat later records the poll and hands out
 * one waiting command through PutCmd. HandleRtData decodes an uploaded table, lets ParseUsers
 * split it and saves the users found. One mutex guards both maps and is released before the
 * terminal store or a queue is used.
 */
#include "vodaderav/work/att/att.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "pkg/setup/setup.h"
#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/utils/utils.h"
#include "qellib/tools/query/query.h"
#include "vodaderav/events/events.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::att {

namespace {

struct Maps {
  std::mutex mu;
  std::map<std::string, OnlineZKSmart> online;                           // OnlineZKSmartMap
  std::map<std::string, std::shared_ptr<query::Query<ATTCommand>>> cmds;  // ATTCmdMap
};
Maps& M() {
  static NoDestroy<Maps> m;  // never destroyed: request threads may still poll at exit
  return *m;
}

}  // namespace

void ResetForTest() {
  std::lock_guard lk(M().mu);
  M().online.clear();
  M().cmds.clear();
}

namespace {

// The length is counted in bytes, so exactly 64 bytes still pass.
bool SerialAllowed(const std::string& sn) { return !sn.empty() && sn.size() <= kMaxSerialChars; }

std::string Trimmed(std::string v) {
  std::string out;
  for (char c : v)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

}  // namespace

std::string initOptions(const std::string& sn, const std::string& pushOptionsFlag) {
  const auto& a = setup::Config.ATT;
  std::string text = "GET OPTION FROM: " + sn + "\nATTLOGStamp=0\nOPERLOGStamp=0\nBIODATAStamp=0\nATTPHOTOStamp=0\n";
  text += gofmt::Sprintf("ErrorDelay=%d\nDelay=%d\nTimeZone=%d\nRealtime=%d\n", static_cast<int64_t>(a.ErrorDelay),
                         static_cast<int64_t>(a.Delay), static_cast<int64_t>(a.TimeZone), static_cast<int64_t>(a.Realtime));
  if (pushOptionsFlag == "1")
    text +=
        "PushOptions=RegDeviceType,FingerFunOn,FaceFunOn,FPVersion,FaceVersion,NetworkType,HardwareId3,HardwareId5,"
        "HardwareId56,LicenseStatus3,LicenseStatus5,LicenseStatus56\n";
  return text;
}

// `info` is a copy, so stamping the time leaves the caller's record alone. A failed save is only
// logged, and the terminal still gets its options.
std::string InitAttInfo(local::ZKSmartInfo info) {
  qellog::Infof("发现考勤机设备: SN=%s  Options=%s  Language=%s  pushver=%s ", info.SN, info.Options,
                info.Language, info.Pushver);
  info.LastDateTime = local::Instant::Now();
  if (auto st = local::ZKSmartInfoService().Save(info); !st.ok())
    qellog::Errorf("缓存考勤设备信息错误:%s", st.ErrorText());
  return initOptions(info.SN, info.PushOptionsFlag);
}

std::string HeartBeat(const std::string& sn, const std::string& host, const std::string& port) {
  qellog::Infof("考勤机心跳请求: SN=%s  服务器IP:%s 端口:%s", sn, host, port);
  bool known;
  {
    // The stored record is read between two separate locks, so that a slow read does not hold up
    // the polls of other terminals.
    std::lock_guard lk(M().mu);
    known = M().online.count(sn) > 0;
  }
  if (!SerialAllowed(sn)) {
    qellog::Infof("考勤机序列号无效，不记录: SN长度%d", static_cast<int64_t>(sn.size()));
  } else {
    OnlineZKSmart rec;
    if (!known) {
      auto stored = local::ZKSmartInfoService().GetBySN(sn);
      if (stored.ok())
        rec.ZKSmart = stored.value();
      else
        rec.ZKSmart.SN = sn;
    }
    std::lock_guard lk(M().mu);
    auto it = M().online.find(sn);
    // Another poll of the same serial may have added it since the first lock; the record in the
    // map then wins over the one just read. For a terminal already known, this is where `rec` gets
    // its data.
    if (it != M().online.end()) rec = it->second;
    // The limit stops new serials only. With the map full, terminals already in it go on being
    // updated.
    if (it == M().online.end() && M().online.size() >= kMaxTerminals) {
      qellog::Infof("考勤设备过多(%d台)，不记录: SN=%s", static_cast<int64_t>(kMaxTerminals), sn);
    } else {
      rec.IsOnline = true;
      rec.LastOnlineDateTime = local::Instant::Now();
      M().online[sn] = rec;
    }
  }
  // The lock must be free here, since PutCmd takes the same non-recursive mutex. A poll that was
  // not recorded also gets this far, and PutCmd creates no queue for it.
  if (auto cmd = PutCmd(sn)) return cmd->Cmd;
  return "OK";
}

std::string HandleCmd(const std::string& sn, const std::string& body) {
  qellog::Infof("考勤设备: SN=%s  命令执行反馈信息:%s", sn, body);
  return "OK";
}

// Splits at each "USER ". From "USER PIN=1", TAB, "Name=Li", CR LF, "USER PIN=2" come three parts:
// an empty one, dropped for lack of a PIN, then users 1 and 2, with the line end removed from the
// name.
std::vector<local::ZKSmartUser> ParseUsers(const std::string& sn, const std::string& text) {
  std::vector<local::ZKSmartUser> users;
  const std::string sep = "USER ";
  size_t start = 0;
  for (;;) {
    size_t at = text.find(sep, start);
    std::string part = text.substr(start, at == std::string::npos ? std::string::npos : at - start);
    local::ZKSmartUser u;
    u.SN = sn;
    size_t f = 0;
    // `f` may equal the part's size after a trailing TAB; the last field is then empty, has no "="
    // and is ignored.
    while (f <= part.size()) {
      size_t tab = part.find('\t', f);
      std::string field = part.substr(f, tab == std::string::npos ? std::string::npos : tab - f);
      // Only the first "=" separates, so "Name=a=b" gives the value "a=b".
      if (auto eq = field.find('='); eq != std::string::npos) {
        const std::string name = field.substr(0, eq), value = Trimmed(field.substr(eq + 1));
        if (name == "PIN") u.PIN = value;
        if (name == "Name") u.Name = value;
        if (name == "Pri") u.Pri = value;
      }
      if (tab == std::string::npos) break;
      f = tab + 1;
    }
    if (!u.PIN.empty()) users.push_back(std::move(u));
    if (at == std::string::npos) break;
    start = at + sep.size();
  }
  return users;
}

std::string HandleRtData(const std::string& sn, const std::string& table, const std::string& body) {
  if (table != "OPERLOG") return "OK";  // ATTLOG is acknowledged, other tables ignored
  auto [text, ok] = utils::GB18030Decoder(body);
  // Text that cannot be decoded is emptied, fails the "USER " test below and is acknowledged
  // without storing anything.
  if (!ok) text.clear();
  if (text.find("USER ") == std::string::npos) return "OK";
  qellog::StdOut(text);
  auto users = ParseUsers(sn, text);
  local::ZKSmartUserService store;
  for (const auto& u : users)
    if (auto st = store.Save(u); !st.ok()) qellog::Errorf("保存考勤设备用户信息错误:%s", st.ErrorText());
  // Published once per upload, after the loop, rather than once per user.
  if (!users.empty()) events::PublishAndPrintLog(0, "用户数据已更新");
  return "OK";
}

std::vector<OnlineZKSmart> GetZKSmartOnLineList() {
  // With a Delay of 10 the limit is 12 s, so a terminal gets two seconds beyond its polling
  // interval before it counts as offline.
  const auto limit = std::chrono::seconds(setup::Config.ATT.Delay + 2);
  const auto now = clock::Now();
  std::vector<OnlineZKSmart> out;
  std::lock_guard lk(M().mu);
  // Each entry is copied, so clearing IsOnline and moving the record out leave the map unchanged.
  // The result is in order of serial number.
  for (auto [sn, rec] : M().online) {
    if (!rec.LastOnlineDateTime.At || now - *rec.LastOnlineDateTime.At > limit) rec.IsOnline = false;
    out.push_back(std::move(rec));
  }
  return out;
}

Status AddCmd(const std::string& cmd, const std::string& sn) {
  std::shared_ptr<query::Query<ATTCommand>> q;
  {
    std::lock_guard lk(M().mu);
    auto it = M().cmds.find(sn);
    if (it == M().cmds.end()) {
      // Checked only when a queue has to be created; a serial that already has one can still be
      // given commands when the map is full.
      if (!SerialAllowed(sn) || M().cmds.size() >= kMaxTerminals) {
        qellog::Infof("考勤设备命令未创建: SN=%s %s", sn.substr(0, kMaxSerialChars), kTooMany);
        return Error(kTooMany);
      }
      it = M().cmds.emplace(sn, query::Create<ATTCommand>()).first;
    }
    // The shared pointer keeps the queue alive after the map's lock is released.
    q = it->second;
  }
  // With 100 commands waiting the new one is refused, and those already queued stay.
  if (q->Size() >= kMaxQueuedCommands) {
    qellog::Infof("考勤设备命令未创建: SN=%s %s", sn, kTooMany);
    return Error(kTooMany);
  }
  q->Offer(ATTCommand{cmd, sn});
  return Status::Ok();
}

std::optional<ATTCommand> PutCmd(const std::string& sn) {
  std::shared_ptr<query::Query<ATTCommand>> q;
  {
    std::lock_guard lk(M().mu);
    auto it = M().cmds.find(sn);
    // A poll never creates a queue, so polling alone cannot fill the command map.
    if (it == M().cmds.end()) return std::nullopt;
    q = it->second;
  }
  return q->Poll();
}

}  // namespace vdr::att
