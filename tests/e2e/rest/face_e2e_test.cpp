// The face cameras over the real binary: tools/camerasim pushes captures and keeps the list
// of known persons, the fake cloud plays the smart-reception service and its address lookup.
#include <filesystem>

#include "tests/e2e/rest/rest_service.h"
#include "tools/camerasim/camerasim.h"

using namespace vdr;
using namespace vdr::resttest;
using testkit::HttpDo;

namespace {

const std::string kReception = "/smart-reception-service";
const std::string kEdit = kReception + "/api/img/edit";
const std::string kEnter = kReception + "/api/img/record-enter";
const std::string kEmpty = "\"\"";

class FaceCameras : public RestService {
 protected:
  std::string ExtraConfig() const override {
    return ",\"Url\":{\"SmartReceptionUrl\":\"" + cloud.BaseURL() + kReception + "\"}";
  }
  // Calls at the reception service (the service's other cloud calls aside).
  int ReceptionCalls() const {
    int n = 0;
    for (const auto& r : cloud.Requests()) n += r.path.rfind(kReception, 0) == 0;
    return n;
  }
  // Captures are processed after their answer: waits until the cloud has had no new
  // request for 300 ms (up to 10 s).
  void Processed() const {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + 10s;
    std::size_t n = cloud.Requests().size();
    auto quietSince = Clock::now();
    while (Clock::now() < deadline && Clock::now() - quietSince < 300ms) {
      std::this_thread::sleep_for(20ms);
      if (const std::size_t m = cloud.Requests().size(); m != n) n = m, quietSince = Clock::now();
    }
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> out;
    for (const auto& r : cloud.Requests("POST", kEnter)) out.push_back(r.body);
    return out;
  }
};


TEST_F(FaceCameras, NewFaceIsRegisteredThenRecognisedAndItsPictureServed) {
  auto cam = camerasim::Camera::Start();
  ASSERT_TRUE(cam.ok());
  auto& camera = *cam.value();
  dir.WriteFile("deployment.json", "{\"ReceptionServer\":\"" + cloud.BaseURL() + kReception + "\",\"CameraHost\":\"" +
                                       camera.Host() + "\"}");
  cloud.SetJSON("POST", kEdit,
                R"({"code":200,"msg":"ok","data":{"image":"http://cloud.example/img/u9.jpg","imageName":"",)"
                R"("qelFaceUid":"u9","haveFace":false}})");
  cloud.SetJSON("POST", kEnter, R"({"code":200,"data":null,"msg":"ok"})");
  cloud.SetJSON("GET", kReception + "/api/img/camera-ip", R"({"resultCode":"200","data":{"resultData":"127.0.0.1"}})");
  auto p = Start();
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "guest-face" + "\xFF\xD9";

  // A face the camera does not know: the cloud registers it, the camera learns it.
  auto first = camera.Push(port, camera.See(jpeg, 2));
  Processed();
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, kEmpty);
  ASSERT_EQ(camera.Persons().size(), 1u);
  EXPECT_EQ(camera.Persons()[0].id, "QEL12_u9");
  const std::string tail = R"(","tenantId":"12","shopCode":"S1","Age":30,"Race":1,"Emotion":0,)"
                           R"("businessStartTime":"","businessEndTime":""})";
  EXPECT_EQ(Entries(), std::vector<std::string>{R"({"imageUrl":"http://cloud.example/img/u9.jpg","isHaveFace":0,)"
                                                R"("sex":"女","faceId":"u9)" + tail});

  // The next capture of that face carries the camera's person id: stored and served here.
  cloud.ClearRequests();
  auto again = camera.See(jpeg, 2);
  ASSERT_EQ(again.person_id, "QEL12_u9");
  EXPECT_EQ(camera.Push(port, again).body, kEmpty);
  Processed();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/upload/img/QEL12_u9.jpg";
  EXPECT_EQ(Entries(), std::vector<std::string>{R"({"imageUrl":")" + url + R"(","isHaveFace":1,"sex":"女","faceId":"u9)" +
                                                tail});
  EXPECT_EQ(dir.ReadFile("static/img/QEL12_u9.jpg"), jpeg);
  auto served = HttpDo("GET", port, "/upload/img/QEL12_u9.jpg");
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, jpeg);
  EXPECT_EQ(cloud.Count("POST", kEdit), 0);

  // No picture and no id: an entry with an empty face id, no file.
  cloud.ClearRequests();
  EXPECT_EQ(camera.Push(port, camerasim::Capture{}).body, kEmpty);
  Processed();
  ASSERT_EQ(Entries().size(), 1u);
  EXPECT_NE(Entries()[0].find(R"("faceId":"",)"), std::string::npos) << Entries()[0];

  // An id that cannot name a file: no file; the entry is recorded without a picture link
  // (and without the address lookup).
  cloud.ClearRequests();
  camerasim::Capture bad = camera.See(jpeg);
  bad.person_id = "../x";
  EXPECT_EQ(camera.Push(port, bad).status, 200);
  Processed();
  ASSERT_EQ(Entries().size(), 1u);
  EXPECT_EQ(Entries()[0].rfind(R"({"imageUrl":"","isHaveFace":1,)", 0), 0u) << Entries()[0];
  EXPECT_EQ(ReceptionCalls(), 1);
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "static/x.jpg"));
  cloud.ClearRequests();

  // Not a capture: 400 with the same body, nothing done; likewise a body over the cap.
  for (const std::string body : {"not json", "", "[1]", R"({"Data":{"CompareInfo":{"Attribute":{"Age":"x"}}}})"}) {
    auto r = camera.PushBody(port, body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.body, kEmpty) << body;
  }
  const std::string big = testkit::RawExchange(
      port, "POST /api/face/face HTTP/1.1\r\nHost: x\r\nContent-Length: 4194305\r\n\r\n{}");
  EXPECT_EQ(big.rfind("HTTP/1.1 400", 0), 0u) << big;
  EXPECT_EQ(big.substr(big.size() - 2), kEmpty) << big;
  EXPECT_EQ(ReceptionCalls(), 0);
  EXPECT_EQ(camera.Persons().size(), 1u);
  EXPECT_EQ(HttpDo("GET", port, "/version").status, 200);
}

}  // namespace
