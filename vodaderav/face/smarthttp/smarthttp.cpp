/*
 * Sends face pictures and guest entries to the reception service and looks up the camera address
 * there. The two POSTs share PostToReception, which builds the request, decodes the reply and logs
 * its own failures; each caller then decides which failures its own caller sees. GetCameraIP is a
 * GET that walks the JSON by hand, because the result code may sit at either of two levels.
 */
#include "vodaderav/face/smarthttp/smarthttp.h"

#include "pkg/setup/setup.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/settings/settings.h"
#include "qellib/net/qelhttp/qelhttp.h"

namespace vdr::smarthttp {
namespace {

qelhttp::QelRemoteService Remote(std::string url, const std::string& tenantID, const std::string& shopCode) {
  qelhttp::QelRemoteService r;
  r.URL = std::move(url);
  r.TenantID = tenantID;
  r.ShopCode = shopCode;
  return r;
}

void LogError(const char* what, const std::string& error) { qellog::Error(what, qellog::Fields{{"错误", error}}); }

void LogCode(const Response& res) {
  qellog::Error("SmartService.SaveFaceImage 调用出错:", qellog::Fields{{"code", res.Code}, {"msg", res.Msg}});
}

// The decoded reply of a POST to the reception service; a transport failure or an
// undecodable reply is logged under `what`, and `transport` tells which it was.
struct Posted {
  Result<Response> reply;
  // Set only when the POST itself failed; RecordEnterMember ignores it, since it returns both
  // kinds of failure as errors.
  bool transport = false;
};
Posted PostToReception(const char* path, const std::string& body, const SmartService& s, const char* what) {
  auto reply = Remote(setup::Config.Url.SmartReceptionUrl + path, s.TenantID, s.ShopCode).Post(body);
  if (!reply.ok()) {
    LogError(what, reply.ErrorText());
    return {reply.error(), true};
  }
  Response res;
  if (auto st = jsonx::DecodeText(reply.value(), res); !st.ok()) {
    LogError(what, st.ErrorText());
    return {st.error(), false};
  }
  return {res, false};
}

}  // namespace

Result<UploadFaceImage> SmartService::SaveFaceImage(const UploadFaceImage& image) const {
  constexpr const char* kWhat = "SmartService.SaveFaceImage 调用出错";
  auto posted = PostToReception(kSaveImagePath, jsonx::Dump(jsonx::Encode(image)), *this, kWhat);
  if (!posted.reply.ok()) {
    // Only a transport failure goes back as an error here. An undecodable reply, already logged by
    // PostToReception, becomes an empty record, so a caller must check the fields as well as the
    // status.
    if (posted.transport) return posted.reply.error();
    return UploadFaceImage{};
  }
  const Response& res = posted.reply.value();
  if (res.Code != 200) {
    LogCode(res);
    return UploadFaceImage{};
  }
  // Code 200 with absent or null data also gives the empty record, without a log line.
  if (!res.Data.is_object()) return UploadFaceImage{};
  UploadFaceImage out;
  // Data that is an object but holds a member of the wrong type is an error, unlike the cases
  // above.
  if (auto st = jsonx::Decode(res.Data, out); !st.ok()) {
    LogError(kWhat, st.ErrorText());
    return st.error();
  }
  return out;
}

Status SmartService::RecordEnterMember(const MemberFaceDTO& member) const {
  auto posted = PostToReception(kRecordEnterPath, jsonx::Dump(jsonx::Encode(member)), *this,
                                "SmartService.RecordEnterMember 调用出错");
  if (!posted.reply.ok()) return posted.reply.error();
  // A refusal by the service is logged, yet the call still returns success.
  if (posted.reply->Code != 200) LogCode(posted.reply.value());
  return {};
}

Result<std::string> GetCameraIP(const std::string& tenantID, const std::string& shopCode) {
  constexpr const char* kWhat = "smartReception.GetCameraIP 调用出错";
  auto reply = Remote(settings::Get().Reception() + kCameraIPPath, tenantID, shopCode).Get();
  if (!reply.ok()) {
    LogError(kWhat, reply.ErrorText());
    return reply.error();
  }
  auto parsed = jsonx::Parse(reply.value());
  // Valid JSON that is not an object, such as [1], is turned into an error here, so it shares the
  // logging below and the lookups by key only ever see an object.
  if (parsed.ok() && !parsed.value().is_object())
    parsed = Error("json: cannot unmarshal " + jsonx::JsonKind(parsed.value()) +
                   " into Go value of type map[string]interface {}");
  if (!parsed.ok()) {
    LogError(kWhat, parsed.ErrorText());
    return parsed.error();
  }
  const jsonx::Json& j = parsed.value();
  const auto data = j.find("data");
  if (data == j.end() || !data->is_object()) return Error(kNoData);
  // The hardware service's form nests the code beside the address; the older one gives it
  // at the top. Inside "data" is read first.
  auto isOk = [](const jsonx::Json& in) {
    // The code must be the text "200"; a numeric 200 does not pass.
    const auto code = in.find("resultCode");
    return code != in.end() && code->is_string() && code->get<std::string>() == "200";
  };
  const auto inner = data->find("resultCode");
  // With "500" inside data and "200" at the top, the inner code is tested and the lookup gives
  // kNoData.
  if (inner != data->end() ? !isOk(*data) : !isOk(j)) return Error(kNoData);
  const auto addr = data->find("resultData");
  if (addr == data->end() || !addr->is_string()) return Error(kNoData);
  return addr->get<std::string>();
}

}  // namespace vdr::smarthttp
