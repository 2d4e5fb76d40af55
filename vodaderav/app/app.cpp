/*
 * Turns a handler's answer into the HTTP reply: Gin::Response sets status and content type,
 * EnvelopeText joins status, payload and the text from GetMsg, and EscapeHTML rewrites the
 * finished JSON. Failures may then go to the process-wide reporter, which g_reporter_mu guards.
 */
#include "vodaderav/app/app.h"

#include <mutex>

#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::app {
namespace {

std::mutex g_reporter_mu;
ErrorReporter& Reporter() {
  static NoDestroy<ErrorReporter> r;
  return *r;
}

// Go's JSON encoder escapes these three inside texts; they occur nowhere else in JSON.
std::string EscapeHTML(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else out += c;
  }
  return out;
}

}  // namespace

const std::map<int, std::string>& MsgFlags() {
  static const NoDestroy<std::map<int, std::string>> flags(std::map<int, std::string>{
      {0, "ok"},
      {500, "fail"},
      {400, "请求参数错误"},
      {20001, "Token鉴权失败"},
      {20002, "Token已超时"},
      {20003, "Token生成失败"},
      {20004, "Token错误"},
      {30001, "保存修改项目出错"},
  });
  return *flags;
}

std::string GetMsg(int code) {
  const auto& flags = MsgFlags();
  auto it = flags.find(code);
  // The entry for 500 must stay in the table, since at() throws without it.
  return it != flags.end() ? it->second : flags.at(kError);
}

void SetErrorReporter(ErrorReporter r) {
  std::lock_guard lk(g_reporter_mu);
  Reporter() = std::move(r);
}

std::string EnvelopeText(int status, int code, const jsonx::OJson& data) {
  jsonx::OJson env = jsonx::OJson::object();
  // "code" carries the status, while the message code only picks "msg": status 500 with kSuccess
  // gives code 500 and "ok".
  env["code"] = status;
  env["data"] = data;
  env["msg"] = GetMsg(code);
  return EscapeHTML(jsonx::Dump(env));
}

std::string Gin::Param(const std::string& name) const {
  auto it = Params.find(name);
  return it != Params.end() ? it->second : std::string();
}

void Gin::Response(int status, int code, const jsonx::OJson& data) {
  Res.status = status_sent_ ? status_sent_ : status;
  Res.Set("Content-Type", "application/json; charset=utf-8");
  Res.body = EnvelopeText(status, code, data);
  // Tests the status passed in, not the one sent, so a 404 with Error set is reported too.
  if (status == 200 || status == 401 || !Error) return;
  ErrorReporter report;
  {
    std::lock_guard lk(g_reporter_mu);
    // Copied so that the call below runs without the lock; a reporter that calls SetErrorReporter
    // would otherwise deadlock.
    report = Reporter();
  }
  if (report)
    report(*Error, {{"ServiceName", ServiceName}, {"TenantID", TenantID}, {"ShopCode", ShopCode}, {"Version", Version}});
}

}  // namespace vdr::app
