// Staff attendance: clock-in, clock-out, outing state and outing requests.
#pragma once

#include <cstdint>
#include <string>

#include "qellib/common/jsonx/record.h"
#include "vodaderav/service/client.h"

namespace vdr::service {

// Request body of both Attendance and AttOutgoing; the method called decides which meaning Mode
// has. The shop id is not part of it and travels in the query string.
struct AttendanceReq {
  std::string WorkerID;  // archive id
  int64_t Mode = 0;      // clock-in 1, clock-out 2; outings 1 out, 0 cancel
  std::string DateTime;  // the callers send it empty
};
// The quoted keys are the wire format: a member may be renamed, its key may not.
VDR_JSON_NAMED(AttendanceReq, (WorkerID, "workerId"), (Mode, "mode"), (DateTime, "dateTime"))

struct AttendanceRes {
  std::string WorkerID;
  std::string Name;
  std::string Type;
  int64_t State = 0;
  std::string DateTime;  // local "2006-01-02 15:04:05"
  std::string Remark;
};
VDR_JSON_NAMED(AttendanceRes, (WorkerID, "workerId"), (Name, "name"), (Type, "type"), (State, "state"),
               (DateTime, "dateTime"), (Remark, "remark"))

struct OutGoingStateRes {
  std::string WorkerID;
  int64_t IsOut = 0;
  int64_t IsTheWatch = 0;
  int64_t QueueState = 0;
  int64_t IsCanOut = 0;
  std::string OutTime;
  std::string OutTimeOff;
  std::string OutMessage;
};
VDR_JSON_NAMED(OutGoingStateRes, (WorkerID, "workerId"), (IsOut, "isOut"), (IsTheWatch, "isTheWatch"),
               (QueueState, "queueState"), (IsCanOut, "isCanOut"), (OutTime, "outTime"), (OutTimeOff, "outTimeOff"),
               (OutMessage, "outMessage"))

struct AttLogService : ShopClient {
  // Gives an error when the transport fails, the reply code is not http::kCodeOK, the data carries
  // errorCode 500, or the data does not decode.
  Result<AttendanceRes> Attendance(const std::string& shopID, const AttendanceReq& req) const;
  // Reads with a GET, both ids escaped into the query, and judges the reply by the same rules as
  // Attendance.
  Result<OutGoingStateRes> GetWorkerOutgoingState(const std::string& shopID, const std::string& workerID) const;
  Result<AttendanceRes> AttOutgoing(const std::string& shopID, const AttendanceReq& req) const;
};

}  // namespace vdr::service
