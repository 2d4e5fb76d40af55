// Reading the records the cloud sends as JSON inside an operation's resultCodeDes.
#pragma once

#include <string>

#include "pkg/http/qelhttp.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/jsonx/record.h"
#include "qellib/common/result/result.h"
#include "vodaderav/service/operating_dto.h"

namespace vdr::business {

// Decodes the payload text into `out` (keys without regard to case); the decoder's
// text on failure ("unexpected end of JSON input" for an empty payload). What could be
// read before a failure stays in `out`.
template <class T>
Status DecodePayload(const std::string& text, T& out) {
  auto parsed = http::QelRemoteService::ParseBody(text);
  if (!parsed.ok()) return parsed.error();
  return jsonx::Decode(parsed.value(), out);
}

// The list form of the facades: the text reading of an operation, then its payload.
template <class T>
Result<T> ReadPayload(const Result<std::string>& text) {
  if (!text.ok()) return text.error();
  T out{};
  auto st = DecodePayload(text.value(), out);
  if (!st.ok()) return st.error();
  return out;
}

// The record form of a raw operation reply: the operation's failure, then a refusal
// (`errorCodeDes`), then any result other than 200 (`resultCodeDes`); on 200 the record
// decoded from `resultCodeDes`. An unreadable record is logged at Error with
// `decodeFailure` (one %s for the decoder's text) and its error returned.
template <class T>
Result<T> ReadRecord(const Result<service::OpenResultDTO>& res, const char* decodeFailure) {
  if (!res.ok()) return res.error();
  if (res->ErrorCode != 200) return Error(res->ErrorCodeDes);
  if (res->ResultCode != 200) return Error(res->ResultCodeDes);
  T out{};
  auto st = DecodePayload(res->ResultCodeDes, out);
  if (!st.ok()) {
    qellog::Errorf(decodeFailure, st.ErrorText());
    return st.error();
  }
  return out;
}

}  // namespace vdr::business
