/*
 * Encodes by hand the request records that hold a list or a float, so that empty lists and amounts
 * get their special form. Each encoder starts from a fresh object and adds its keys in the order
 * they are to appear, so moving an assignment changes the text sent.
 */
#include "vodaderav/service/operating_dto.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "qellib/common/jsonx/jsonx.h"

namespace vdr::service {

namespace {

// A single-precision number as the cloud expects it: whole values without a fraction,
// others in the shortest form that reads back as the same float.
jsonx::OJson Float32Json(float value) {
  if (!std::isfinite(value)) return 0;  // JSON has no such numbers; never sent as such
  // 2.0f becomes the integer 2. The bound keeps the cast within int64_t, as converting a float
  // beyond that range is undefined.
  if (value == std::trunc(value) && std::fabs(value) < 9.0e15f) return static_cast<int64_t>(value);
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  // Going through text keeps the number short: 0.1f prints as 0.1 and is read as the double 0.1,
  // while widening it directly would give 0.10000000149.
  return std::strtod(std::string(buf, res.ptr).c_str(), nullptr);
}

// A list as JSON: null when empty.
template <class T>
jsonx::OJson ListOrNull(const std::vector<T>& list) {
  if (list.empty()) return nullptr;
  return jsonx::OJson(list);
}

}  // namespace

void to_json(jsonx::OJson& j, const AddPlanClockDTO& v) {
  j = jsonx::OJson::object();
  j["receiveId"] = v.ReceiveID;
  j["isCheckDispatchWorker"] = v.IsCheckDispatchWorker;
  j["details"] = ListOrNull(v.Details);
  j["waits"] = ListOrNull(v.Waits);
}

void to_json(jsonx::OJson& j, const AddClockReq& v) {
  j = jsonx::OJson::object();
  j["receiveId"] = v.ReceiveID;
  j["consumeWorkerId"] = v.ConsumeWorkerID;
  j["goodsID"] = v.GoodsID;
  j["workerId"] = v.WorkerID;
  // An amount of 2 goes out as 2 and one of 2.5 as 2.5.
  j["amount"] = Float32Json(v.Amount);
}

void to_json(jsonx::OJson& j, const AddConsumeSpiceReq& v) {
  j = jsonx::OJson::object();
  j["receiveId"] = v.ReceiveID;
  j["workerId"] = v.WorkerID;
  j["details"] = ListOrNull(v.Details);
}

void to_json(jsonx::OJson& j, const AddTeaConsumeReq& v) {
  j = jsonx::OJson::object();
  j["receiveId"] = v.ReceiveID;
  j["seat"] = v.Seat;
  j["details"] = ListOrNull(v.Details);
}

void to_json(jsonx::OJson& j, const GroupReceiveDTO& v) {
  j = jsonx::OJson::object();
  j["handBrandIds"] = ListOrNull(v.HandBrandIDs);
  j["receives"] = ListOrNull(v.Receives);
  j["userId"] = v.UserID;
  j["shopId"] = v.ShopID;
  j["platformType"] = v.PlatformType;
}

void to_json(jsonx::OJson& j, const ReceiveTransferReq& v) {
  j = jsonx::OJson::object();
  // Both bills nest as objects of id and version; swapping them would reverse the transfer.
  j["oldReceive"] = v.OldReceive;
  j["newReceive"] = v.NewReceive;
  j["consumeIds"] = ListOrNull(v.ConsumeIDs);
  j["isContinueHandbrand"] = v.IsContinueHandbrand;
  j["userId"] = v.UserID;
  j["shopId"] = v.ShopID;
  j["roomId"] = v.RoomID;
  j["handBrandId"] = v.HandBrandID;
}

}  // namespace vdr::service
