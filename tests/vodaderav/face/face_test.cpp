// Face captures through the package: the fake cloud plays the smart-reception service and
// its address lookup, tools/camerasim the camera's list of known persons; pictures land in
// a temporary working directory.
#include "vodaderav/face/face.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "qellib/common/settings/settings.h"
#include "qellib/common/utils/utils.h"
#include "tests/support/testsupport.h"
#include "tests/vodaderav/face/reception.h"

using namespace vdr;

namespace {

// The length of 11 is spelled out because the header holds zero bytes, at which a plain C string
// would stop.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + "face-7" + "\xFF\xD9";
using namespace vdr::facetest;

// The entry body as the cloud receives it.
std::string Entry(const std::string& url, int have, const std::string& sex, const std::string& faceId) {
  // Built as text rather than through a JSON library, so a comparison also pins key order and
  // number format. The values go in unescaped, so they must not need escaping. Age, Race and
  // Emotion match what Snap sets; tenant, shop and hours match ServeReception.
  return R"({"imageUrl":")" + url + R"(","isHaveFace":)" + std::to_string(have) + R"(,"sex":")" + sex +
         R"(","faceId":")" + faceId +
         R"(","tenantId":"7","shopCode":"S1","Age":30,"Race":1,"Emotion":0,"businessStartTime":"08:00:00",)"
         R"("businessEndTime":"02:00:00"})";
}

class FaceCapture : public ::testing::Test {
 protected:
  // Both servers must be up before ServeReception runs, because it copies their addresses into the
  // global settings.
  void SetUp() override {
    ASSERT_TRUE(cloud.Start().ok());
    auto cam = camerasim::Camera::Start();
    ASSERT_TRUE(cam.ok());
    camera = std::move(cam.value());
    ServeReception(cloud, *camera);
  }

  // An empty personId stands for a face the camera did not recognise, and an empty picture for a
  // capture without one; together they decide which path the service takes.
  static face::SnapFaceImage Snap(const std::string& personId, const std::string& picture, int gender = 1) {
    face::SnapFaceImage s;
    s.Data.CompareInfo.PersonInfo.PersonId = personId;
    s.Data.CaptureInfo.FacePicture = picture;
    s.Data.CompareInfo.Attribute = {30, gender, 1, 0};
    return s;
  }
  // Holds the bodies posted since the last ClearRequests, in the order received, so tests that
  // reuse the cloud clear it first.
  std::vector<std::string> Entries() const {
    std::vector<std::string> out;
    for (const auto& r : cloud.Requests("POST", kEnter)) out.push_back(r.body);
    return out;
  }
  std::string Picture(const std::string& name) const {
    const auto p = dir.Path() / "static/img" / name;
    return std::filesystem::exists(p) ? dir.ReadFile("static/img/" + name) : "<none>";
  }

  testkit::TempWorkDir dir;
  testkit::LogCapture logs;
  fakecloud::FakeCloud cloud;
  std::unique_ptr<camerasim::Camera> camera;
  face::FaceImageService service;
};

// Captures that are recorded at once: the camera knows the face, or there is no picture.
TEST_F(FaceCapture, KnownFacesAndCapturesWithoutPicture) {
  struct Case {
    const char* name;
    std::string personId, picture;
    int gender;
    std::string file;  // picture file expected under static/img ("" none)
    std::string entry;
  };
  // The face id is what follows the first underscore, so "QEL7_a_b" gives "a_b", and an id without
  // one is used whole. Gender 2 is written as 女, while both 1 and 3 come out as 男. The link names
  // the id's file even when the capture brought no picture.
  const Case cases[] = {
      {"known face", "QEL7_abc", utils::Base64Encode(kJpeg), 1, "QEL7_abc.jpg",
       Entry("http://192.168.5.20:8080/upload/img/QEL7_abc.jpg", 1, "男", "abc")},
      {"id without underscore, no picture", "P-100", "", 2, "",
       Entry("http://192.168.5.20:8080/upload/img/P-100.jpg", 1, "女", "P-100")},
      {"no picture, no id", "", "", 1, "", Entry("http://192.168.5.20:8080/upload/img/.jpg", 1, "男", "")},
      {"id with two underscores", "QEL7_a_b", utils::Base64Encode(kJpeg), 3, "QEL7_a_b.jpg",
       Entry("http://192.168.5.20:8080/upload/img/QEL7_a_b.jpg", 1, "男", "a_b")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.ClearRequests();
    service.AddClientFaceImage(Snap(c.personId, c.picture, c.gender));
    EXPECT_EQ(Entries(), std::vector<std::string>{c.entry});
    EXPECT_EQ(cloud.Count("POST", kEdit), 0);
    if (!c.file.empty()) {
      EXPECT_EQ(Picture(c.file), kJpeg);
    }
    // One address lookup per capture, with tenant and shop sent as headers rather than in the
    // query.
    const auto lookup = cloud.Requests("GET", kLookup);
    ASSERT_EQ(lookup.size(), 1u);
    EXPECT_EQ(lookup[0].Header("Tenantid").value_or(""), "7");
    EXPECT_EQ(lookup[0].Header("Shopcode").value_or(""), "S1");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "static/img/.jpg"));
  EXPECT_TRUE(camera->Requests().empty());
  // Only the pictures themselves are left: no temporary file.
  int files = 0;
  // Adds one for each regular file. Two of the four cases carry a picture under different ids, so
  // two files must remain; a leftover from writing would raise the sum.
  for (const auto& e : std::filesystem::directory_iterator(dir.Path() / "static/img")) files += e.is_regular_file();
  EXPECT_EQ(files, 2);
}

// A new face the cloud registers goes on the camera's list, and the next capture of it is
// recognised by the camera and recorded under the cloud's face id.
TEST_F(FaceCapture, NewFaceIsRegisteredOnTheCameraAndRecognisedNextTime) {
  // The keys are deliberately in odd case: "Image" and "IMAGENAME" must still be read, since the
  // link and the person's name checked below come from them.
  cloud.SetJSON("POST", kEdit,
                R"({"code":200,"msg":"ok","data":{"Image":"http://cloud.example/img/u9.jpg","IMAGENAME":"QEL7-u9",)"
                R"("qelFaceUid":"u9","haveFace":false}})");
  const std::string b64 = utils::Base64Encode(kJpeg);
  // No id but a picture: this is the combination that goes to the cloud's edit route.
  service.AddClientFaceImage(Snap("", b64, 2));

  const auto edit = cloud.Requests("POST", kEdit);
  ASSERT_EQ(edit.size(), 1u);
  auto sent = jsonx::Parse(edit[0].body);
  ASSERT_TRUE(sent.ok());
  const std::string name = sent.value()["imageName"].get<std::string>();
  EXPECT_EQ(name.rfind("QEL7", 0), 0u);
  EXPECT_EQ(name.size(), 4u + 10u) << name;  // the Unix time in seconds
  // The image name depends on the time of the run, so the name that was sent is put back into the
  // expected text after its form has been checked.
  EXPECT_EQ(edit[0].body,
            R"({"image":")" + b64 + R"(","imageName":")" + name + R"(","faceName":"","qelFaceUid":"","haveFace":false})");

  ASSERT_EQ(camera->Requests().size(), 1u);
  EXPECT_EQ(camera->Requests()[0],
            R"({"Name":"personListRequest","UUID":"","Session":"","TimeStamp":0,"Sign":"","Data":{"Action":"addPerson",)"
            R"("PersonType":2,"PersonInfo":{"PersonId":"QEL7_u9","PersonName":"QEL7-u9","Sex":2,"IDCard":"",)"
            R"("Nation":"","Birthday":"","Phone":"","Address":"","LimitTime":0,"StartTime":"","EndTime":"",)"
            R"("Label":"","PersonPhoto":")" + b64 + R"("}}})");
  // For a newly registered face isHaveFace is 0 and the link is the cloud's own address. That is
  // why no address lookup is made and no local picture is written.
  EXPECT_EQ(Entries(), std::vector<std::string>{Entry("http://cloud.example/img/u9.jpg", 0, "女", "u9")});
  EXPECT_EQ(cloud.Count("GET", kLookup), 0);
  EXPECT_EQ(Picture("QEL7_u9.jpg"), "<none>");
  for (const char* line : {"上传图片时间：", "下传图片时间：", "进场识别时间：", "添加成功"})
    EXPECT_TRUE(logs.Contains(line)) << line;

  // The camera now knows the face.
  auto again = camera->See(kJpeg, 2);
  EXPECT_EQ(again.person_id, "QEL7_u9");
  cloud.ClearRequests();
  service.AddClientFaceImage(Snap(again.person_id, b64, 2));
  // The same face now takes the known path: the id after the underscore is again "u9", but
  // isHaveFace is 1, the link points to this service and the picture is stored. The camera's
  // request count stays at 1, so it is not added twice.
  EXPECT_EQ(Entries(), std::vector<std::string>{Entry("http://192.168.5.20:8080/upload/img/QEL7_u9.jpg", 1, "女", "u9")});
  EXPECT_EQ(Picture("QEL7_u9.jpg"), kJpeg);
  EXPECT_EQ(camera->Requests().size(), 1u);
}

// What the cloud's picture answer leads to for a new face.
TEST_F(FaceCapture, CloudAnswersToANewFace) {
  struct Case {
    const char* name;
    int status;
    std::string reply;
    std::vector<std::string> entries;
    std::string file;  // under static/img
    std::string log;
  };
  const std::string known = "http://192.168.5.20:8080/upload/img/QEL7_u5.jpg";
  // With haveFace true the capture is handled like a known one: local file, local link and
  // isHaveFace 1. Answers that fail or give no usable face id record no entry at all. A face id
  // unfit for a file name still records its entry, only with an empty link.
  const Case cases[] = {
      {"known to the cloud", 200, R"({"code":200,"data":{"qelFaceUid":"u5","haveFace":true}})",
       {Entry(known, 1, "男", "u5")}, "QEL7_u5.jpg", ""},
      {"no face id", 200, R"({"code":200,"data":{"image":"http://c/1.jpg","haveFace":false}})", {}, "", "人脸图片识别有误"},
      {"other code", 200, R"({"code":500,"data":"识别失败","msg":"fail"})", {}, "", "SmartService.SaveFaceImage 调用出错:"},
      {"data not an object", 200, R"({"code":200,"data":"u5"})", {}, "", "人脸图片识别有误"},
      {"reply not JSON", 200, "<html>", {}, "", "SmartService.SaveFaceImage 调用出错"},
      {"member of the wrong type", 200, R"({"code":200,"data":{"qelFaceUid":"u5","haveFace":"yes"}})", {}, "",
       "保存人脸图片信息有误：json: cannot unmarshal string"},
      {"transport failure", 502, R"({"code":500,"data":"网关错误","msg":"fail"})", {}, "", "保存人脸图片信息有误：网关错误"},
      {"unsafe face id from the cloud", 200, R"({"code":200,"data":{"qelFaceUid":"../../x","haveFace":true}})",
       {Entry("", 1, "男", "../../x")}, "", "人脸人员编号无效，图片未保存"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a picture saved by an earlier case could satisfy a later one.
    std::filesystem::remove_all(dir.Path() / "static");
    cloud.ClearRequests();
    cloud.SetJSON("POST", kEdit, c.reply, c.status);
    // A capture of its own per case, because the fixture's would still hold lines from the cases
    // before.
    testkit::LogCapture caseLogs;
    service.AddClientFaceImage(Snap("", utils::Base64Encode(kJpeg)));
    EXPECT_EQ(cloud.Count("POST", kEdit), 1);
    EXPECT_EQ(Entries(), c.entries);
    if (!c.file.empty()) {
      EXPECT_EQ(Picture(c.file), kJpeg);
    }
    if (!c.log.empty()) {
      EXPECT_TRUE(caseLogs.Contains(c.log)) << c.log;
    }
  }
  EXPECT_TRUE(camera->Requests().empty());
  // This is where static/img/../../x.jpg would land if the cloud's face id were joined to the
  // folder unchecked.
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "x.jpg"));
}

// An id that cannot name a file gets no file, and its entry is recorded with an empty
// picture link (no address lookup: there is nothing to link to).
TEST_F(FaceCapture, UnsafePersonIdsRecordTheEntryWithoutAPicture) {
  // Covers path separators, a bare "..", a space, a non-ASCII letter, one character past the 128
  // limit and an embedded zero byte. The last needs its explicit length of 3, or the string would
  // end after "a".
  const std::string ids[] = {"../x", "a/b", "..", "a b", "QEL7_\xC3\xA9", std::string(129, 'a'), std::string("a\0b", 3)};
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    for (const std::string& picture : {utils::Base64Encode(kJpeg), std::string()}) {
      cloud.ClearRequests();
      service.AddClientFaceImage(Snap(id, picture, 2));
      const auto entries = Entries();
      ASSERT_EQ(entries.size(), 1u);
      auto e = jsonx::Parse(entries[0]);
      ASSERT_TRUE(e.ok());
      EXPECT_EQ(e.value()["imageUrl"], "");
      // Only the id with the accented letter has an underscore, so the others must come back
      // whole, even the one with the zero byte.
      EXPECT_EQ(e.value()["faceId"], id.find('_') == std::string::npos ? id : id.substr(id.find('_') + 1));
      EXPECT_EQ(e.value()["isHaveFace"], 1);
      EXPECT_EQ(e.value()["sex"], "女");
      EXPECT_EQ(cloud.Count("GET", kLookup), 0);
      EXPECT_EQ(cloud.Count("POST", kEdit), 0);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "static/img"));
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "static/x.jpg"));
  // Seven ids, each with and without a picture, make 14: the refusal is logged even when there was
  // nothing to save.
  EXPECT_EQ(logs.Count("人脸人员编号无效，图片未保存"), 14);
  EXPECT_TRUE(face::IsPictureName(std::string(128, 'a')));
}

// Bad pictures keep the file that is there; a lookup or camera failure still records.
TEST_F(FaceCapture, FailuresAroundTheEntry) {
  // An older picture under the same name shows whether a failed save touches the file.
  dir.WriteFile("static/img/QEL7_abc.jpg", "old");
  service.AddClientFaceImage(Snap("QEL7_abc", "!!not base64"));
  service.AddClientFaceImage(Snap("QEL7_abc", ""));
  EXPECT_EQ(Picture("QEL7_abc.jpg"), "old");
  EXPECT_TRUE(logs.Contains("base64转换异常:illegal base64 data at input byte 0"));
  EXPECT_EQ(Entries().size(), 2u);

  // No address from the lookup: the entry's picture address has no host.
  cloud.ClearRequests();
  // The reply carries an address, but its resultCode is not "200", so the address must not be used
  // and the host stays empty.
  cloud.SetJSON("GET", kLookup, R"({"resultCode":"500","data":{"resultData":"192.168.5.20"}})");
  service.AddClientFaceImage(Snap("QEL7_abc", utils::Base64Encode(kJpeg)));
  EXPECT_EQ(Entries(), std::vector<std::string>{Entry("http://:8080/upload/img/QEL7_abc.jpg", 1, "男", "abc")});
  // A picture that decodes replaces the "old" content left in place by the two captures above.
  EXPECT_EQ(Picture("QEL7_abc.jpg"), kJpeg);

  // The camera refuses the new person: logged, the entry is still recorded.
  cloud.ClearRequests();
  // Leaving out haveFace counts as false: the face is offered to the camera and the entry carries
  // isHaveFace 0.
  cloud.SetJSON("POST", kEdit, R"({"code":200,"data":{"image":"http://c/u9.jpg","qelFaceUid":"u9"}})");
  camera->FailNext(500, "busy");
  service.AddClientFaceImage(Snap("", utils::Base64Encode(kJpeg)));
  EXPECT_TRUE(logs.Contains("摄像头添加白名单头像有误："));
  EXPECT_EQ(Entries(), std::vector<std::string>{Entry("http://c/u9.jpg", 0, "男", "u9")});
  EXPECT_TRUE(camera->Persons().empty());

  // No camera configured: the same.
  settings::Deployment d = settings::Get();
  // Only the camera's host is emptied in the copy; the cloud address must stay, since the entry
  // still has to arrive.
  d.CameraHost.clear();
  settings::Set(d);
  cloud.ClearRequests();
  service.AddClientFaceImage(Snap("", utils::Base64Encode(kJpeg)));
  // The log is counted over the whole test: one line from the camera's refusal and one from here.
  EXPECT_EQ(logs.Count("摄像头添加白名单头像有误："), 2);
  EXPECT_EQ(Entries().size(), 1u);

  // The cloud refuses or garbles the entry: logged only.
  cloud.SetJSON("POST", kEnter, R"({"code":500,"data":"x","msg":"fail"})");
  service.AddClientFaceImage(Snap("QEL7_abc", ""));
  cloud.SetJSON("POST", kEnter, "oops");
  service.AddClientFaceImage(Snap("QEL7_abc", ""));
  EXPECT_TRUE(logs.Contains("SmartService.RecordEnterMember 调用出错"));
}

// The lookup of the address under which the cloud reaches this service.
TEST_F(FaceCapture, CameraAddressLookup) {
  struct Case {
    int status;
    std::string reply;
    std::string address;  // or the error
    bool ok;
    bool logged;
  };
  // The code must be the string "200"; the number 200 is not accepted, nor is a key in other
  // letter case. When "data" has a resultCode of its own it decides: outer "500" with inner "200"
  // succeeds, and the reverse fails. An address without any code is no answer either.
  const Case cases[] = {
      {200, R"({"resultCode":"200","data":{"resultData":"10.1.1.1"}})", "10.1.1.1", true, false},
      {200, R"({"resultCode":200,"data":{"resultData":"10.1.1.1"}})", "未获取到数据", false, false},
      {200, R"({"resultCode":"500","data":{"resultData":"10.1.1.1"}})", "未获取到数据", false, false},
      {200, R"({"resultCode":"200","data":"10.1.1.1"})", "未获取到数据", false, false},
      {200, R"({"resultCode":"200","data":{"resultData":7}})", "未获取到数据", false, false},
      {200, R"({"ResultCode":"200","data":{"resultData":"10.1.1.1"}})", "未获取到数据", false, false},
      // The hardware service's form: the code beside the address, inside "data", read first.
      {200, R"({"code":200,"data":{"resultCode":"200","resultData":"10.1.1.2"},"msg":"ok"})", "10.1.1.2", true, false},
      {200, R"({"resultCode":"500","data":{"resultCode":"200","resultData":"10.1.1.2"}})", "10.1.1.2", true, false},
      {200, R"({"resultCode":"200","data":{"resultCode":"500","resultData":"10.1.1.2"}})", "未获取到数据", false, false},
      {200, R"({"data":{"resultCode":200,"resultData":"10.1.1.2"}})", "未获取到数据", false, false},
      {200, R"({"data":{"resultData":"10.1.1.2"}})", "未获取到数据", false, false},
      {200, R"([1,2])", "json: cannot unmarshal array into Go value of type map[string]interface {}", false, true},
      {200, "not json", "", false, true},
      {500, R"({"code":500,"data":"坏了","msg":"fail"})", "坏了", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    cloud.SetJSON("GET", kLookup, c.reply, c.status);
    testkit::LogCapture caseLogs;
    auto r = smarthttp::GetCameraIP("7", "S1");
    EXPECT_EQ(r.ok(), c.ok);
    // An empty address marks the case whose error text is not compared, the reply that does not
    // parse.
    if (!c.address.empty()) {
      EXPECT_EQ(r.ok() ? r.value() : r.ErrorText(), c.address);
    }
    // Only a reply that is not a JSON object, or a failed request, is logged; a readable reply
    // without an address returns its error silently.
    EXPECT_EQ(caseLogs.Contains("smartReception.GetCameraIP 调用出错"), c.logged);
  }
}

}  // namespace
