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

}  // namespace

Result<UploadFaceImage> SmartService::SaveFaceImage(const UploadFaceImage& image) const {
  constexpr const char* kWhat = "SmartService.SaveFaceImage 调用出错";
  auto reply = Remote(setup::Config.Url.SmartReceptionUrl + kSaveImagePath, TenantID, ShopCode)
                   .Post(jsonx::Dump(jsonx::Encode(image)));
  if (!reply.ok()) {
    LogError(kWhat, reply.ErrorText());
    return reply.error();
  }
  Response res;
  if (auto st = jsonx::DecodeText(reply.value(), res); !st.ok()) {
    LogError(kWhat, st.ErrorText());
    return UploadFaceImage{};
  }
  if (res.Code != 200) {
    LogCode(res);
    return UploadFaceImage{};
  }
  if (!res.Data.is_object()) return UploadFaceImage{};
  UploadFaceImage out;
  if (auto st = jsonx::Decode(res.Data, out); !st.ok()) {
    LogError(kWhat, st.ErrorText());
    return st.error();
  }
  return out;
}

Status SmartService::RecordEnterMember(const MemberFaceDTO& member) const {
  constexpr const char* kWhat = "SmartService.RecordEnterMember 调用出错";
  auto reply = Remote(setup::Config.Url.SmartReceptionUrl + kRecordEnterPath, TenantID, ShopCode)
                   .Post(jsonx::Dump(jsonx::Encode(member)));
  if (!reply.ok()) {
    LogError(kWhat, reply.ErrorText());
    return reply.error();
  }
  Response res;
  if (auto st = jsonx::DecodeText(reply.value(), res); !st.ok()) {
    LogError(kWhat, st.ErrorText());
    return st;
  }
  if (res.Code != 200) LogCode(res);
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
  if (parsed.ok() && !parsed.value().is_object())
    parsed = Error("json: cannot unmarshal " + jsonx::JsonKind(parsed.value()) +
                   " into Go value of type map[string]interface {}");
  if (!parsed.ok()) {
    LogError(kWhat, parsed.ErrorText());
    return parsed.error();
  }
  const jsonx::Json& j = parsed.value();
  const auto code = j.find("resultCode");
  const auto data = j.find("data");
  if (code == j.end() || !code->is_string() || code->get<std::string>() != "200" || data == j.end() ||
      !data->is_object())
    return Error(kNoData);
  const auto addr = data->find("resultData");
  if (addr == data->end() || !addr->is_string()) return Error(kNoData);
  return addr->get<std::string>();
}

}  // namespace vdr::smarthttp
