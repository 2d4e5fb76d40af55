// The cloud's smart-reception service as the face cameras' captures need it: saving a
// picture (the cloud recognises or registers the face), recording a guest's entry, and
// the address under which the cloud reaches this service.
//
// Calls go through qelhttp::QelRemoteService with the tenant id and the shop code as
// headers. Pictures and entries go to Url.SmartReceptionUrl of the configuration; the
// address lookup to the deployment's reception service (settings::Deployment::Reception).
//
// Failure texts (all logged at Error; the error is the transport's or the decoder's text):
//   "SmartService.SaveFaceImage 调用出错"      transport, undecodable reply, bad "data" member
//   "SmartService.SaveFaceImage 调用出错:"     a reply code other than 200 (also for entries)
//   "SmartService.RecordEnterMember 调用出错"  transport or undecodable reply
//   "smartReception.GetCameraIP 调用出错"      transport or undecodable reply
//   "未获取到数据"                              the lookup's answer holds no address
#pragma once

#include <cstdint>
#include <string>

#include "qellib/common/jsonx/jsonx.h"
#include "qellib/common/result/result.h"

namespace vdr::smarthttp {

inline constexpr const char* kSaveImagePath = "/api/img/edit";
inline constexpr const char* kRecordEnterPath = "/api/img/record-enter";
inline constexpr const char* kCameraIPPath = "/api/img/camera-ip";
inline constexpr const char* kNoData = "未获取到数据";

// A picture sent to the cloud, and what the cloud gives back for it.
struct UploadFaceImage {
  std::string Image;       // sent: the Base64 picture; returned: the picture's address in the cloud
  std::string ImageName;
  std::string FaceName;    // not used
  std::string QelFaceUID;  // returned: the cloud's face id
  bool HaveFace = false;   // returned: the cloud already knew the face
};
VDR_JSON_NAMED(UploadFaceImage, (Image, "image"), (ImageName, "imageName"), (FaceName, "faceName"),
               (QelFaceUID, "qelFaceUid"), (HaveFace, "haveFace"))

// A guest's entry.
struct MemberFaceDTO {
  std::string ImageUrl;
  int IsHaveFace = 0;  // 1 known face, 0 newly registered
  std::string Sex;     // "女" or "男"
  std::string FaceID;
  std::string TenantID;  // decimal
  std::string ShopCode;
  int Age = 0;
  int Race = 0;
  int Emotion = 0;
  std::string BusinessStartTime;
  std::string BusinessEndTime;
};
VDR_JSON_NAMED(MemberFaceDTO, (ImageUrl, "imageUrl"), (IsHaveFace, "isHaveFace"), (Sex, "sex"), (FaceID, "faceId"),
               (TenantID, "tenantId"), (ShopCode, "shopCode"), (Age, "Age"), (Race, "Race"), (Emotion, "Emotion"),
               (BusinessStartTime, "businessStartTime"), (BusinessEndTime, "businessEndTime"))

// The cloud's reply.
struct Response {
  int Code = 0;  // 200 success
  std::string Msg;
  jsonx::Json Data;
};
VDR_JSON_NAMED(Response, (Code, "code"), (Msg, "msg"), (Data, "data"))

struct SmartService {
  std::string TenantID;  // "Tenantid" header
  std::string ShopCode;  // "Shopcode" header
  std::string Token;     // not used

  // POST of the upload to the reception service's picture route. The cloud's answer when
  // it says 200 with an object as data (members matched without regard to case); an
  // empty record when it answers otherwise or undecodably; an error on a transport
  // failure or a member of the wrong type.
  Result<UploadFaceImage> SaveFaceImage(const UploadFaceImage& image) const;
  // POST of the entry; an error on a transport failure or an undecodable reply only.
  Status RecordEnterMember(const MemberFaceDTO& member) const;
};

// GET of the address lookup: the text under data.resultData when resultCode is the text
// "200". Two forms are accepted: {"data":{"resultCode":"200","resultData":"<address>"}}
// (read first) and {"resultCode":"200","data":{"resultData":"<address>"}}; a "resultCode"
// inside "data" decides even when the top level gives another. Otherwise "未获取到数据", or
// the transport's or decoder's error.
Result<std::string> GetCameraIP(const std::string& tenantID, const std::string& shopCode);

}  // namespace vdr::smarthttp
