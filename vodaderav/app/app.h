// The REST API's handler context and reply envelope.
//
// Every reply of the API (except the log tail and the turnstile's raw forms) is the
// envelope {"code": <HTTP status>, "data": <payload or null>, "msg": <text>}, written in
// that order. "msg" is the text of the handler's message code in MsgFlags; a code not in the
// table gives the text of 500, "fail". The family handlers name their replies by form:
//   success  200 {"code":200, "msg":"ok",   "data": payload}
//   refused  500 {"code":500, "msg":"fail", "data": reason}
//   failed   500 {"code":500, "msg":"ok",   "data": the operation's error text}
//   declined 200 {"code":200, "msg":"fail", "data": reason}
//   unknown  404 {"code":404, "msg":"ok",   "data": null}
//
// Request bodies are bound into zero-valued records (a missing key is zero, false, empty,
// never the record's own defaults). A body that cannot be decoded — none, malformed, a value
// of the wrong type or one outside its field, arrays and objects nested past 64 levels —
// ends the request with status 400 and the envelope {"code":500,"data":"请检查参数","msg":"fail"}.
// So does a body that begins with a UTF-8 byte-order mark or holds a NUL byte.
//
// A body is bound as JSON whatever Content-Type it declares (text/plain, a form type, none):
// the API trusts the venue's network, and its open CORS could not keep a foreign page out.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "qellib/common/jsonx/bounded.h"
#include "qellib/common/jsonx/jsonx.h"
#include "qellib/net/httpd/httpd.h"

namespace vdr::app {

inline constexpr int kSuccess = 0;   // "ok"
inline constexpr int kError = 500;   // "fail"

inline constexpr const char* kBindFailed = "请检查参数";
inline constexpr const char* kRuleBroken = "参数不正确";

// The message table, filled once.
const std::map<int, std::string>& MsgFlags();
// The text of a message code; unknown codes give the text of 500.
std::string GetMsg(int code);

// Where failure replies carrying an error are reported; none is configured by default and
// then nothing is sent. Tags: ServiceName, TenantID, ShopCode, Version.
using ErrorReporter = std::function<void(const std::string& error, const std::map<std::string, std::string>& tags)>;
void SetErrorReporter(ErrorReporter r);

// The envelope as text (Go's encoding: keys in order, "<", ">", "&" escaped).
std::string EnvelopeText(int status, int code, const jsonx::OJson& data);

// One request's context.
struct Gin {
  Gin(const httpd::Request& req, httpd::Response& res) : Req(req), Res(res) {}

  const httpd::Request& Req;
  httpd::Response& Res;
  std::map<std::string, std::string> Params;  // path parameters of the matched route

  std::string ServiceName;
  std::string TenantID;
  std::string ShopCode;
  std::string Version;
  std::optional<std::string> Error;  // set by the firmware uploads only
  bool IsServer = false;

  std::string Param(const std::string& name) const;
  std::string Query(std::string_view name) const { return Req.Query(name); }

  // Writes the envelope with that HTTP status; a failure with Error set is reported.
  // After a binding failure the status stays 400 (the status line was already sent).
  void Response(int status, int code, const jsonx::OJson& data = nullptr);

  // The answer forms.
  void Success(const jsonx::OJson& data = nullptr) { Response(200, kSuccess, data); }
  void Refused(const std::string& reason) { Response(500, kError, reason); }
  void Failed(const std::string& error) { Response(500, kSuccess, error); }
  void Declined(const std::string& reason) { Response(200, kError, reason); }
  void Unknown() { Response(404, kSuccess, nullptr); }

  // Marks the status line as sent with 400 (a binding failure).
  void AbortWithBadRequest() { status_sent_ = 400; }

 private:
  int status_sent_ = 0;
};

// The record T with every field zero (texts empty, numbers 0, flags false, lists empty).
template <class T>
T ZeroValue() {
  static const T zero = [] {
    jsonx::OJson j = jsonx::Encode(T{});
    std::function<void(jsonx::OJson&)> clear = [&](jsonx::OJson& v) {
      if (v.is_object()) {
        for (auto& [k, e] : v.items()) clear(e);
      } else if (v.is_array()) {
        v = jsonx::OJson::array();
      } else if (v.is_string()) {
        v = "";
      } else if (v.is_boolean()) {
        v = false;
      } else if (v.is_number()) {
        v = 0;
      }
    };
    clear(j);
    T out{};
    (void)jsonx::DecodeText(jsonx::Dump(j), out);
    return out;
  }();
  return zero;
}

// Decodes a request body into `out`: one JSON value nested at most jsonx::kMaxNesting
// levels (a deeper body is refused while parsing, before its tree is built).
template <class T>
Status DecodeBody(std::string_view body, T& out) {
  // The parser would skip a byte-order mark and stop at a NUL: neither is JSON text.
  if (body.starts_with("\xEF\xBB\xBF") || body.find('\0') != std::string_view::npos)
    return Error("body: a byte-order mark or a NUL byte is no JSON text");
  auto j = jsonx::ParseBounded(body);
  if (!j.ok()) return j.error();
  return jsonx::Decode(j.value(), out);
}

// Decodes the request body into a zero-valued T, whatever its declared type. On failure
// answers 400 with the refused envelope "请检查参数" and gives false; the handler then stops.
template <class T>
bool Bind(Gin& g, T& out) {
  T rec = ZeroValue<T>();
  if (auto st = DecodeBody(g.Req.body, rec); !st.ok()) {
    g.AbortWithBadRequest();
    g.Refused(kBindFailed);
    return false;
  }
  out = std::move(rec);
  return true;
}

}  // namespace vdr::app
