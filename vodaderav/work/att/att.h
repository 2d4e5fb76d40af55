// The attendance terminals' push protocol: registration, polls with one queued command
// each, command results and uploaded tables (the users of an OPERLOG upload are stored).
//
// The online and command maps are bounded, since any caller on the network reaches them:
// serial numbers of 1 to 64 characters, at most 1,000 terminals, at most 100 queued
// commands per terminal. Beyond that a poll still gets its normal reply but is not
// recorded, and asking for users is refused with kTooMany (both logged).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qellib/common/result/result.h"
#include "vodaderav/data/local/zk_smart.h"

namespace vdr::att {

inline constexpr size_t kMaxSerialChars = 64;
inline constexpr size_t kMaxTerminals = 1000;
inline constexpr size_t kMaxQueuedCommands = 100;
inline constexpr const char* kTooMany = "考勤设备或命令过多";
// The command that asks a terminal for its users.
inline constexpr const char* kQueryUsers = "C:1:DATA QUERY USERINFO\r\n\r\n";

struct OnlineZKSmart {
  local::ZKSmartInfo ZKSmart;
  bool IsOnline = false;
  local::Instant LastOnlineDateTime;
};
VDR_JSON_NAMED(OnlineZKSmart, (ZKSmart, "zkSmart"), (IsOnline, "IsOnline"), (LastOnlineDateTime, "lastOnlineDateTime"))

struct ATTCommand {
  std::string Cmd;
  std::string SN;
};

// Registration: stores the terminal (time now) and gives the options text.
std::string InitAttInfo(local::ZKSmartInfo info);
// The options text: LF-ended lines; "PushOptions=…" only for the flag exactly "1".
std::string initOptions(const std::string& sn, const std::string& pushOptionsFlag);
// One poll: the terminal is online now; the next queued command or "OK".
std::string HeartBeat(const std::string& sn, const std::string& host, const std::string& port);
// A command result: logged; "OK".
std::string HandleCmd(const std::string& sn, const std::string& body);
// An uploaded table: OPERLOG users stored; "OK".
std::string HandleRtData(const std::string& sn, const std::string& table, const std::string& body);
// Every terminal that polled since start, online when its last poll is at most
// ATT.Delay + 2 s old; an empty list before any poll.
std::vector<OnlineZKSmart> GetZKSmartOnLineList();
// Queues a command line for a terminal; kTooMany beyond the bounds.
Status AddCmd(const std::string& cmd, const std::string& sn);
std::optional<ATTCommand> PutCmd(const std::string& sn);
// Test hook: no terminal has polled and no command waits, as at start.
void ResetForTest();

// The users of an OPERLOG text: parts after "USER ", TAB-separated "name=value" fields,
// PIN, Name and Pri taken; parts without a PIN skipped; values without CR or LF.
std::vector<local::ZKSmartUser> ParseUsers(const std::string& sn, const std::string& text);

}  // namespace vdr::att
