// The assistant link: one TCP connection to the assistant server on a desk PC, which
// prints and announces for the front desk.
//
// The link task dials TCP.Host:TCP.Port, serves the connection until it ends, waits 3 s
// and dials again, for the life of the process (a failed dial is not reported). The
// server's lines end in LF; the probe "WHOISQEL" CR LF is answered with TCP.Type, every
// other line is reported as "小岚通信服务端反馈:" + the line, and the link waits 1 s after
// every line. Jobs are one XML document per line (toXML), GBK bytes ended by CR LF.
//
// Senders write from any thread: each line is one write under one lock, so lines never
// interleave. A send while no connection is open fails with "未连接上小岚辅助"; jobs are
// neither queued nor retried.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "qellib/common/config/config.h"
#include "qellib/common/result/result.h"
#include "qellib/net/qeltcp/service_data.h"

namespace vdr::qeltcp {

// The link's report lines ("连接 %s 小岚", "小岚辅助服务器已断开", "SEND：%d", replies).
using LogFunc = std::function<void(const std::string&)>;

inline constexpr const char* kProbe = "WHOISQEL\r\n";
inline constexpr const char* kNotConnected = "未连接上小岚辅助";

// Stores the callback and starts the link task for "host:port" in its own thread; the
// probe is answered with cfg.Type. Called once, at start-up.
void NewClient(const config::TCPSection& cfg, LogFunc log);
// Tests: the link tasks started so far end at their next turn (after their connection
// closes) instead of dialling again, as when their process ends.
void StopForTest();

// Writes the text followed by CR LF in one write and reports "SEND：%d" (bytes written).
// "未连接上小岚辅助" without a connection; a write error is returned (the link task
// notices the broken connection when its read fails).
Status SendMessage(const std::string& text);

// Sends each job as one line (toXML of a copy: the caller's jobs stay as they are). A
// failure is written to the standard output and the next job follows.
void SendServiceData(const std::vector<QelServiceData>& jobs);

// The wire text of one job: GuID becomes a new "{UUID}" in upper case, Content its
// padded standard Base64, the record an XML document (one blank of indentation, LF
// between elements, empty fields as element pairs) directly after the declaration
// <?xml version="1.0" encoding="UTF-8"?>, then converted to GBK (the UTF-8 text when that
// fails). The random source's error when it fails.
Result<std::string> toXML(QelServiceData job);

}  // namespace vdr::qeltcp
