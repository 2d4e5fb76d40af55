// Face-camera captures becoming guest entries in the cloud.
//
// A camera pushes each capture (SnapFaceImage). A face the camera knows (it reports the
// person id it was given) or a capture without a picture is recorded at once: the picture
// is saved under ./static/img/<person id>.jpg (served under /upload/img), and the entry
// names the cloud's face id, the part of the person id after its first "_". A new face's
// picture goes to the cloud first, which recognises or registers it; a face the cloud knew
// is saved as "QEL"<tenant id>"_"<cloud face id> and recorded, a newly registered one is
// also put on the camera's list of known persons (as that same person id) and recorded
// with the cloud's picture address.
//
// A person id names a file only when it is 1–128 letters, digits, "_" or "-"; for a name
// that does not, no file is written (logged: "人脸人员编号无效，图片未保存：%q") and the
// entry is still recorded, with an empty picture link and no address lookup. A picture is written to a temporary file beside its place and
// renamed over it; an empty or undecodable picture is not written (the file there stays).
// The folder is bounded (picture_folder.h): past its bound the oldest pictures go.
//
// Log lines (Info): "保存人脸图片信息有误：%s", "上传图片时间：%v", "下传图片时间：%v",
// "进场识别时间：%v" (seconds), "人脸图片识别有误" (the cloud gave no face id),
// "base64转换异常:%s", "创建图片失败:%s", "write error:%s", "摄像头添加白名单头像有误：%s",
// and the camera's "Message". Nothing is reported back to the camera.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qellib/common/jsonx/jsonx.h"
#include "vodaderav/face/smarthttp/smarthttp.h"

namespace vdr::face {

inline constexpr const char* kImageDir = "./static/img";
inline constexpr const char* kImageRoute = "/upload/img/";
inline constexpr std::size_t kMaxPersonIdLength = 128;

// --- the camera's capture (members this service reads; others are ignored) -----------
struct SnapPersonInfo {
  std::string PersonId;  // the camera's id of a known face; empty for an unknown face
};
VDR_JSON(SnapPersonInfo, PersonId)

struct SnapAttribute {
  int Age = 0;
  int Gender = 0;  // 2 female, anything else male
  int Race = 0;
  int Emotion = 0;
};
VDR_JSON(SnapAttribute, Age, Gender, Race, Emotion)

struct SnapCompareInfo {
  SnapPersonInfo PersonInfo;
  SnapAttribute Attribute;
};
VDR_JSON(SnapCompareInfo, PersonInfo, Attribute)

struct SnapCaptureInfo {
  std::string FacePicture;  // standard Base64 of a JPEG
};
VDR_JSON(SnapCaptureInfo, FacePicture)

struct SnapData {
  SnapCaptureInfo CaptureInfo;
  SnapCompareInfo CompareInfo;
};
VDR_JSON(SnapData, CaptureInfo, CompareInfo)

struct SnapFaceImage {
  std::string Name;
  int64_t TimeStamp = 0;
  std::string Session;
  SnapData Data;
};
VDR_JSON(SnapFaceImage, Name, TimeStamp, Session, Data)

// --- the camera's list of known persons ---------------------------------------------
struct AddPersonInfo {
  std::string PersonId;
  std::string PersonName;
  int Sex = 0;  // the capture's gender value
  std::string IDCard, Nation, Birthday, Phone, Address;
  int64_t LimitTime = 0;
  std::string StartTime, EndTime, Label;
  std::string PersonPhoto;  // the Base64 picture
};
VDR_JSON(AddPersonInfo, PersonId, PersonName, Sex, IDCard, Nation, Birthday, Phone, Address, LimitTime, StartTime,
         EndTime, Label, PersonPhoto)

struct AddFaceData {
  std::string Action = "addPerson";
  int PersonType = 2;
  AddPersonInfo PersonInfo;
};
VDR_JSON(AddFaceData, Action, PersonType, PersonInfo)

struct AddFaceImageDTO {
  std::string Name = "personListRequest";
  std::string UUID;
  std::string Session;
  int64_t TimeStamp = 0;
  std::string Sign;
  AddFaceData Data;
};
VDR_JSON(AddFaceImageDTO, Name, UUID, Session, TimeStamp, Sign, Data)

// The camera's answer; only Message is used.
struct AddResponse {
  std::string Name;
  std::string Session;
  jsonx::Json Data;
  jsonx::Json Code;
  std::string Message;
};
VDR_JSON(AddResponse, Name, Session, Data, Code, Message)

// Whether a person id may name a picture file.
bool IsPictureName(std::string_view id);

struct FaceImageService {
  std::string ShopCode;  // not used: the process-wide shop identity is
  std::string TenantID;  // not used

  // The whole processing of one capture (on the capture queue's workers).
  void AddClientFaceImage(const SnapFaceImage& capture) const;
  // Saves the Base64 picture as ./static/img/<name>.jpg; gives "/upload/img/<name>.jpg".
  // `name` must pass IsPictureName.
  std::string uploadImg(const std::string& picture, const std::string& name) const;
  // Puts the face on the camera's list as "QEL"<tenant id>"_"<the cloud's face id>.
  void addImage(const std::string& tenantID, const std::string& imageName, const SnapFaceImage& capture,
                const smarthttp::UploadFaceImage& upload) const;
};

}  // namespace vdr::face
