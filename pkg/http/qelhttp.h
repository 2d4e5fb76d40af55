// The JSON-over-HTTP client every cloud call goes through.
//
// A request descriptor is built afresh for each call and dropped after it. The client
// keeps no state between calls and never retries; the HTTP status is not judged, only the
// reply body is handed on (the typed services judge the {code, data, msg} envelope).
// A call made while serving a request holds a place of its peer's share for its time, or
// fails at once with code full, "服务繁忙，请稍后再试" (call_share.h).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "qellib/common/jsonx/record.h"
#include "qellib/common/result/result.h"

namespace vdr::http {

// The whole exchange (connect, send, wait, read) must end within this time.
inline constexpr std::chrono::seconds kRequestTimeout{30};

class QelRemoteService {
 public:
  std::string URL;       // base address + path + query
  std::string Token;     // "Authorization"; empty except for the hardware configuration service
  std::string TenantID;  // "tenantId": the decimal tenant id
  std::string ShopCode;  // "shopCode"
  std::string Peer;      // the share the call takes ("reception", "hardware"); "": the base address

  // Each returns the raw reply body whatever the HTTP status, or the transport failure
  // (code timeout when the request ran out of time).
  Result<std::string> Get() const;
  Result<std::string> Post(std::string_view body) const;
  Result<std::string> Delete() const;

  // The same, then the body decoded into `out` (keys without regard to case, a wrongly
  // typed value fails; an empty body fails as incomplete JSON).
  template <class R>
  Status GetEntity(R& out) const {
    return DecodeReply(Get(), out);
  }
  template <class Req, class R>
  Status PostEntity(const Req& req, R& out) const {
    auto body = EncodeBody(req);
    if (!body.ok()) return body.error();
    return DecodeReply(Post(body.value()), out);
  }
  template <class R>
  Status DeleteEntity(R& out) const {
    return DecodeReply(Delete(), out);
  }

  // The URL as it is sent: no scheme → "http://"; a leading ":" or "/" → "http://127.0.0.1".
  static std::string NormalizeURL(std::string_view url);
  // The scheme and authority of a normalized URL ("http://10.0.0.2:8080").
  static std::string BaseAddress(std::string_view url);

 private:
  Result<std::string> Send(const char* method, const std::string* body) const;

  template <class Req>
  static Result<std::string> EncodeBody(const Req& req) {
    try {
      return jsonx::Dump(jsonx::Encode(req));
    } catch (const std::exception& e) {
      return Error(e.what());
    }
  }

  template <class R>
  static Status DecodeReply(Result<std::string> body, R& out) {
    if (!body.ok()) return body.error();
    return DecodeBody(body.value(), &DecodeInto<R>, &out);
  }
  // The parse is out of line so that this header needs no JSON library; the decoding is
  // instantiated where the call is made, which includes jsonx.h.
  using Decoder = Status (*)(const jsonx::Json& value, void* out);
  static Status DecodeBody(std::string_view body, Decoder decode, void* out);
  template <class R>
  static Status DecodeInto(const jsonx::Json& value, void* out) {
    return jsonx::Decode(value, *static_cast<R*>(out));
  }

 public:
  // Parses a reply body, with the JSON decoder's wording for malformed input
  // ("unexpected end of JSON input", "invalid character 'x' looking for beginning of value").
  // A body whose arrays and objects nest deeper than kMaxNesting is refused unparsed
  // ("exceeded max depth").
  static constexpr int kMaxNesting = 10000;
  static Result<jsonx::Json> ParseBody(std::string_view body);
};

// Test hook: replaces the 30 s limit (0 restores it), so a hanging peer can be tested quickly.
void SetRequestTimeoutForTest(std::chrono::milliseconds timeout);

// Percent-encoding of one path segment or query value: letters, digits and "-._~" stay,
// every other byte becomes %XX. Ordinary ids come out unchanged.
std::string Escape(std::string_view s);

}  // namespace vdr::http
