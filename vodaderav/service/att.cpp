#include "vodaderav/service/att.h"

#include "qellib/common/jsonx/jsonx.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/service/endpoints.h"

namespace vdr::service {

namespace {

// The reply envelope of the attendance calls.
struct SmartAttendanceRes {
  int64_t Code = 0;
  jsonx::Json Data;
  std::string Msg;
};
VDR_JSON_NAMED(SmartAttendanceRes, (Code, "code"), (Data, "data"), (Msg, "msg"))

// The first reading of a successful reply's data.
struct ResultRes {
  int64_t ResultCode = 0;
  int64_t ErrorCode = 0;
  std::string ErrorCodeDes;
  jsonx::Json ResultCodeDes;
};
VDR_JSON_NAMED(ResultRes, (ResultCode, "resultCode"), (ErrorCode, "errorCode"), (ErrorCodeDes, "errorCodeDes"),
               (ResultCodeDes, "resultCodeDes"))

// The failure text of a reply whose code is not 200: its data, which the cloud sends as a
// text; any other value is given in its JSON form.
std::string FailureText(const jsonx::Json& data) {
  if (data.is_string()) return data.get<std::string>();
  if (data.is_null()) return "考勤请求失败";
  return jsonx::Dump(data);
}

template <class R>
Result<R> Judge(Status transport, const SmartAttendanceRes& res) {
  if (!transport.ok()) return transport.error();
  if (res.Code != http::kCodeOK) return Error(FailureText(res.Data));
  ResultRes first;
  (void)jsonx::Decode(res.Data, first);  // a failure of this first reading is ignored
  if (first.ErrorCode == 500) return Error(first.ErrorCodeDes);
  R out;
  auto st = jsonx::Decode(res.Data, out);
  if (!st.ok()) {
    qellog::Errorf("考勤结果: %s  解析发生错误：%s", jsonx::Dump(res.Data), st.ErrorText());
    return st.error();
  }
  return out;
}

}  // namespace

Result<AttendanceRes> AttLogService::Attendance(const std::string& shopID, const AttendanceReq& req) const {
  SmartAttendanceRes res;
  auto st = Remote(GetEndpoints().Server + "/api/k7/att?shopId=" + http::Escape(shopID)).PostEntity(req, res);
  return Judge<AttendanceRes>(st, res);
}

Result<OutGoingStateRes> AttLogService::GetWorkerOutgoingState(const std::string& shopID,
                                                               const std::string& workerID) const {
  SmartAttendanceRes res;
  auto st = Remote(GetEndpoints().Server + "/api/k7/att/out-state?shopId=" + http::Escape(shopID) +
                   "&workerId=" + http::Escape(workerID))
                .GetEntity(res);
  return Judge<OutGoingStateRes>(st, res);
}

Result<AttendanceRes> AttLogService::AttOutgoing(const std::string& shopID, const AttendanceReq& req) const {
  SmartAttendanceRes res;
  auto st = Remote(GetEndpoints().Server + "/api/k7/att/out?shopId=" + http::Escape(shopID)).PostEntity(req, res);
  return Judge<AttendanceRes>(st, res);
}

}  // namespace vdr::service
