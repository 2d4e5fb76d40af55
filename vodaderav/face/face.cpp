#include "vodaderav/face/face.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "pkg/common/common.h"
#include "pkg/setup/setup.h"
#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/settings/settings.h"
#include "qellib/common/utils/utils.h"
#include "qellib/net/qelhttp/qelhttp.h"
#include "qellib/platform/files.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/face/picture_folder.h"

namespace vdr::face {
namespace {

// At most this much of a refused id goes into the log line.
constexpr std::size_t kLoggedIdBytes = 64;

double SecondsSince(clock::TimePoint start) {
  return std::chrono::duration<double>(clock::Now() - start).count();
}

void RefuseName(const std::string& id) {
  qellog::Infof("人脸人员编号无效，图片未保存：%q", id.substr(0, kLoggedIdBytes));
}

// The shop identity and the capture's attributes, shared by every entry of one capture.
smarthttp::MemberFaceDTO Entry(const SnapFaceImage& capture, const std::string& tenant, const std::string& shop) {
  const auto& a = capture.Data.CompareInfo.Attribute;
  const auto params = data::SystemParameter();
  smarthttp::MemberFaceDTO m;
  m.Sex = a.Gender == 2 ? "女" : "男";
  m.TenantID = tenant;
  m.ShopCode = shop;
  m.Age = a.Age;
  m.Race = a.Race;
  m.Emotion = a.Emotion;
  m.BusinessStartTime = params->Text("businessStartTime");
  m.BusinessEndTime = params->Text("businessEndTime");
  return m;
}

// Writes bytes to a fresh file in the picture directory and renames it over `path`, so a
// reader never sees half a picture. The three failures are logged with their own texts.
void WriteInPlace(const std::string& path, const std::string& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(kImageDir, ec);
  std::string tmp = std::string(kImageDir) + "/.upload-XXXXXX";
  bool created = false;
  // Readable like any picture the file server serves.
  const int err = platform::WriteFreshFile(tmp, bytes, 0644, created);
  if (!created) {
    qellog::Info("创建图片失败:" + platform::ErrorText(err));
    return;
  }
  const bool written = err == 0;
  if (!written) qellog::Info("write error:" + platform::ErrorText(err));
  if (written) {
    std::filesystem::rename(tmp, path, ec);
    if (!ec) return TrimPictures(path);
    qellog::Info("创建图片失败:" + ec.message());
  }
  std::filesystem::remove(tmp, ec);
}

}  // namespace

bool IsPictureName(std::string_view id) {
  if (id.empty() || id.size() > kMaxPersonIdLength) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string FaceImageService::uploadImg(const std::string& picture, const std::string& name) const {
  const std::string route = kImageRoute + name + ".jpg";
  if (picture.empty()) return route;
  auto bytes = utils::Base64Decode(picture);
  if (!bytes.ok()) {
    qellog::Info("base64转换异常:" + bytes.ErrorText());
    return route;
  }
  if (!bytes->empty()) WriteInPlace(std::string(kImageDir) + "/" + name + ".jpg", bytes.value());
  return route;
}

void FaceImageService::addImage(const std::string& tenantID, const std::string& imageName,
                                const SnapFaceImage& capture, const smarthttp::UploadFaceImage& upload) const {
  AddFaceImageDTO req;
  req.Data.PersonInfo.PersonId = "QEL" + tenantID + "_" + upload.QelFaceUID;
  req.Data.PersonInfo.PersonName = imageName;
  req.Data.PersonInfo.Sex = capture.Data.CompareInfo.Attribute.Gender;
  req.Data.PersonInfo.PersonPhoto = capture.Data.CaptureInfo.FacePicture;
  qelhttp::QelRemoteService camera;
  camera.URL = settings::Get().CameraList();
  auto reply = camera.Post(jsonx::Dump(jsonx::Encode(req)));
  if (!reply.ok()) {
    qellog::Info("摄像头添加白名单头像有误：" + reply.ErrorText());
    return;
  }
  AddResponse res;
  (void)jsonx::DecodeText(reply.value(), res);
  qellog::Info(res.Message);
}

void FaceImageService::AddClientFaceImage(const SnapFaceImage& capture) const {
  const std::string tenant = std::to_string(common::CurTenantID());
  const std::string shop = common::CurShopCode();
  const smarthttp::SmartService cloud{tenant, shop, ""};
  const auto start = clock::Now();
  const std::string& picture = capture.Data.CaptureInfo.FacePicture;
  const std::string& personId = capture.Data.CompareInfo.PersonInfo.PersonId;

  // A face the cloud knows: its picture here, its entry with the address the cloud reaches
  // us at. A name that cannot name a file gets no file and an entry without a picture link.
  auto recordKnown = [&](const std::string& fileName, const std::string& faceId) {
    auto m = Entry(capture, tenant, shop);
    m.IsHaveFace = 1;
    m.FaceID = faceId;
    if (!fileName.empty() && !IsPictureName(fileName)) {
      RefuseName(fileName);
    } else {
      const std::string route = uploadImg(picture, fileName);
      auto address = smarthttp::GetCameraIP(tenant, shop);
      m.ImageUrl = "http://" + address.value_or("") + ":" + std::to_string(setup::Config.Port) + route;
    }
    (void)cloud.RecordEnterMember(m);
  };

  if (picture.empty() || !personId.empty()) {
    const auto underscore = personId.find('_');
    recordKnown(personId, underscore == std::string::npos ? personId : personId.substr(underscore + 1));
    return;
  }

  const std::string name = "QEL" + tenant + std::to_string(clock::Unix(clock::Now()));
  smarthttp::UploadFaceImage send;
  send.Image = picture;
  send.ImageName = name;
  auto up = cloud.SaveFaceImage(send);
  if (!up.ok()) {
    qellog::Info("保存人脸图片信息有误：" + up.ErrorText());
    return;
  }
  if (up->HaveFace) {
    // The camera gave no id: the picture is kept under the id the camera would give it.
    recordKnown("QEL" + tenant + "_" + up->QelFaceUID, up->QelFaceUID);
    return;
  }
  qellog::Info("上传图片时间：" + gofmt::Sprint(SecondsSince(start)));
  if (up->QelFaceUID.empty()) {
    qellog::Info("人脸图片识别有误");
    return;
  }
  auto step = clock::Now();
  addImage(tenant, up->ImageName.empty() ? name : up->ImageName, capture, up.value());
  qellog::Info("下传图片时间：" + gofmt::Sprint(SecondsSince(step)));
  step = clock::Now();
  auto m = Entry(capture, tenant, shop);
  m.ImageUrl = up->Image;
  m.IsHaveFace = 0;
  m.FaceID = up->QelFaceUID;
  (void)cloud.RecordEnterMember(m);
  qellog::Info("进场识别时间：" + gofmt::Sprint(SecondsSince(step)));
}

}  // namespace vdr::face
