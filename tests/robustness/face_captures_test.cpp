// What face cameras push, at random and damaged: captures with any person id, picture and
// attribute, members in any case, of the wrong type or missing, under any content type;
// bodies damaged anywhere, over the cap, and raw bytes to the port; captures of one person
// from several connections at once. Every push is answered the JSON text "" (400 when the
// body is no capture, else 200), each capture does what it should at the fake cloud and
// the camera, no file appears anywhere but the picture folder, the folder holds exactly
// the last good picture under each safe name, and the server still answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "pkg/setup/setup.h"
#include "qellib/common/utils/utils.h"
#include "tests/robustness/robust.h"
#include "tests/support/http_client.h"
#include "tests/support/testsupport.h"
#include "tests/vodaderav/face/reception.h"
#include "vodaderav/face/capture_queue.h"
#include "vodaderav/routers/routers.h"

namespace vdr {
namespace {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;

const std::string kRoute = "/api/face/face";
const std::string kEmpty = "\"\"";
using facetest::kEdit;
using facetest::kEnter;
using facetest::kLookup;
constexpr std::size_t kCap = 4 * 1024 * 1024;

// The names a picture may be stored under: 1-128 letters, digits, "_" or "-".
bool SafeName(const std::string& id) {
  if (id.empty() || id.size() > 128) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The cloud's answers to a new face's picture, and what each leads to.
struct EditReply {
  int status;
  std::string body;
  std::string file;       // the picture's name here ("" none)
  std::string faceId;     // of the entry ("" no entry)
  bool camera = false;    // the face goes on the camera's list
  bool unsafe = false;    // the name it gives is no safe name: no file, no picture link
};
const EditReply kEditReplies[] = {
    {200, R"({"code":200,"data":{"qelFaceUid":"u5","haveFace":true}})", "QEL7_u5", "u5"},
    {200, R"({"code":200,"data":{"QELFACEUID":"u6","HaveFace":true,"image":"x"}})", "QEL7_u6", "u6"},
    {200, R"({"code":200,"data":{"image":"http://c/u9.jpg","qelFaceUid":"u9","haveFace":false}})", "", "u9", true},
    {200, R"({"code":200,"data":{"image":"http://c/1.jpg"}})", "", ""},
    {200, R"({"code":200,"data":{"qelFaceUid":"../../../x","haveFace":true}})", "", "../../../x", false, true},
    {200, R"({"code":200,"data":{"qelFaceUid":7}})", "", ""},
    {200, R"({"code":500,"data":"识别失败","msg":"fail"})", "", ""},
    {200, "<html>", "", ""},
    {502, R"({"code":500,"data":"网关错误","msg":"fail"})", "", ""},
};

// One generated capture and what the service must make of it.
struct Shot {
  std::string body;
  bool binds = true;
  std::string id;       // the person id it carries
  std::string picture;  // the Base64 text it carries
  std::optional<std::string> bytes;  // the picture's bytes when the text decodes
  int gender = 1;
};

class FaceCaptures : public ::testing::Test {
 protected:
  void SetUp() override {
    vdr::testkit::CaptureStdout();  // the server prints every request
    // Work three folders deep, so that a name climbing out of the picture folder still
    // lands inside the scanned tree.
    work = root.Path() / "a" / "b" / "c";
    fs::create_directories(work);
    fs::current_path(work);
    before = Files();

    ASSERT_TRUE(cloud.Start().ok());
    auto cam = camerasim::Camera::Start();
    ASSERT_TRUE(cam.ok());
    camera = std::move(cam.value());
    setup::Config = setup::AppConfig{};
    setup::FillDefaults(setup::Config);
    facetest::ServeReception(cloud, *camera);

    routers::RegisterFaceRoutes(engine);
    engine.Static("/upload/img", "static/img");
    mux.Handle("/", engine.AsRoute());
    ASSERT_TRUE(server.Listen("127.0.0.1", 0).ok());
    server.Start();
    port = server.Port();
  }
  void TearDown() override {
    server.Stop();
    // Everything but the request lines goes on to the output (the test's failures too).
    std::istringstream out(vdr::testkit::CapturedStdout());
    for (std::string line; std::getline(out, line);)
      if (line.rfind("[REST] ", 0) != 0) std::cout << line << "\n";
    fs::current_path(root.Path());
  }

  // Every file of the tree, relative to its root.
  std::set<std::string> Files() const {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root.Path()))
      if (!e.is_directory()) out.insert(fs::relative(e.path(), root.Path()).string());
    return out;
  }

  // Nothing new but pictures under safe names in the picture folder, and those hold
  // `want` (name -> bytes) when it is given.
  void CheckFiles(const std::map<std::string, std::string>* want = nullptr) const {
    const std::string folder = "a/b/c/static/img/";
    std::map<std::string, std::string> pictures;
    for (const auto& f : Files()) {
      if (before.count(f)) continue;
      ASSERT_EQ(f.rfind(folder, 0), 0u) << "a file outside the picture folder: " << f;
      const std::string name = f.substr(folder.size());
      ASSERT_TRUE(name.size() > 4 && name.substr(name.size() - 4) == ".jpg" && SafeName(name.substr(0, name.size() - 4)))
          << "a file under no safe name: " << name;
      pictures[name] = Slurp(root.Path() / f);
    }
    if (want) {
      EXPECT_EQ(pictures, *want);
    }
  }

  testkit::HttpReply Push(const std::string& body, const std::string& contentType = "application/json") {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!contentType.empty()) headers.emplace_back("Content-Type", contentType);
    auto reply = testkit::HttpDo("POST", port, kRoute, body, headers);
    face::WaitCapturesDone();  // a capture is answered first and processed after
    return reply;
  }
  static void CheckAnswer(const testkit::HttpReply& r, int status) {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.body, kEmpty);
    EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
  }

  // A key as a camera may spell it: the decoder matches keys without regard to case.
  std::string Key(std::string k) {
    if (rng() % 4 == 0)
      for (char& c : k) c = static_cast<char>(rng() % 2 ? std::toupper(c) : std::tolower(c));
    return k;
  }
  std::string PersonId() {
    static const std::string ids[] = {
        "QEL7_abc", "QEL7_u5", "P-100", "a", std::string(128, 'z'), "QEL7_a_b",
        // no file may be named by these
        "../x", "../../../../x", "a/b", "..", ".", "a b", "x.jpg", "QEL7_\xC3\xA9", std::string(129, 'a'),
        std::string("a\0b", 3), "/tmp/x", "..\\x", "%2e%2e%2fx", "C:x", "a\n", " "};
    switch (rng() % 4) {
      case 0: return "";
      case 1: {
        static const char alphabet[] = "abcXYZ019_-";
        std::string s = "QEL7_";
        for (int n = static_cast<int>(rng() % 8); n > 0; --n) s += alphabet[rng() % (sizeof(alphabet) - 1)];
        return s;
      }
      default: return ids[rng() % std::size(ids)];
    }
  }
  // A picture's text and, when it decodes, its bytes.
  std::pair<std::string, std::optional<std::string>> Picture() {
    std::string bytes = std::string("\xFF\xD8\xFF\xE0", 4);
    for (int n = static_cast<int>(rng() % 600); n > 0; --n) bytes += static_cast<char>(rng());
    std::string text = utils::Base64Encode(bytes);
    switch (rng() % 5) {
      case 0: return {"", std::string()};
      case 1: {  // a character no standard Base64 has
        static const char bad[] = "!*-_.:\\\"";
        text.insert(rng() % (text.size() + 1), 1, bad[rng() % (sizeof(bad) - 1)]);
        return {text, std::nullopt};
      }
      default: return {text, bytes};
    }
  }
  // A member the service does not read, of any type.
  OJson Extra() {
    static const OJson values[] = {nullptr, 1, -1.5, "x", true, OJson::array({1, "a"}), OJson::object({{"k", {}}})};
    return values[rng() % std::size(values)];
  }

  // A capture that binds, with members in any case, unused members and nulls.
  Shot Capture() {
    Shot s;
    s.id = PersonId();
    auto [text, bytes] = Picture();
    s.picture = text;
    s.bytes = bytes;
    s.gender = rng() % 3 == 0 ? 2 : static_cast<int>(rng() % 5);
    const auto num = [&] { return static_cast<int32_t>(rng()); };

    OJson person = {{Key("PersonId"), s.id}, {"PersonName", "guest"}};
    if (s.id.empty() && rng() % 3 == 0) person = {{Key("PersonId"), nullptr}};
    OJson capture = {{"CaptureTime", "2024-05-10 10:00:00"}, {Key("FacePicture"), s.picture}};
    if (s.picture.empty() && rng() % 3 == 0) capture = rng() % 2 ? OJson(nullptr) : OJson::object();
    OJson data = {{Key("CaptureInfo"), capture},
                  {Key("CompareInfo"),
                   {{"Similarity", Extra()},
                    {Key("PersonInfo"), person},
                    {Key("Attribute"), {{Key("Age"), num()}, {Key("Gender"), s.gender}, {Key("Race"), num()},
                                        {Key("Emotion"), num()}}}}}};
    if (rng() % 2) data["DeviceInfo"] = Extra();
    if (rng() % 2) data["FaceInfo"] = Extra();
    OJson j = {{Key("Name"), "captureInfoRequest"}, {Key("TimeStamp"), rng()}, {"Session", "cam"}, {Key("Data"), data}};
    if (rng() % 3 == 0) j["Unknown"] = Extra();
    s.body = j.dump(rng() % 4 == 0 ? 2 : -1);
    return s;
  }
  // A capture with one member the service reads given the wrong type: it does not bind.
  Shot WrongType() {
    static const std::pair<const char*, OJson> cases[] = {
        {"/Data/CompareInfo/PersonInfo/PersonId", 5},
        {"/Data/CaptureInfo/FacePicture", true},
        {"/Data/CaptureInfo/FacePicture", OJson::array({"QUJD"})},
        {"/Data/CompareInfo/Attribute/Age", "30"},
        {"/Data/CompareInfo/Attribute/Gender", 1.5},
        {"/Data/CompareInfo/Attribute/Race", 2147483648LL},
        {"/Data/CompareInfo/Attribute/Emotion", -2147483649LL},
        {"/Data/CompareInfo", "x"},
        {"/Data", OJson::array()},
        {"/Name", 1},
        {"/TimeStamp", "now"},
        {"/Session", OJson::object()},
    };
    Shot s = Capture();
    auto j = OJson::parse(camerasim::CaptureJSON({"face", "QEL7_abc"}));
    const auto& [path, value] = cases[rng() % std::size(cases)];
    j[OJson::json_pointer(path)] = value;
    s.body = j.dump();
    s.binds = false;
    return s;
  }

  testkit::TempWorkDir root;
  fs::path work;
  std::set<std::string> before;
  testkit::LogCapture logs;
  fakecloud::FakeCloud cloud;
  std::unique_ptr<camerasim::Camera> camera;
  routers::Engine engine;
  httpd::Mux mux;
  httpd::Server server{mux};
  int port = 0;
  std::mt19937 rng{robust::Seed(104)};
};

// Random captures and captures that do not bind, under any content type: each one's answer,
// its calls at the cloud and the camera, and in the end exactly the last good picture
// under each safe name.
TEST_F(FaceCaptures, RandomCapturesDoWhatTheySay) {
  // The body is read as JSON whatever the request calls it; a header with a control
  // character is no HTTP, and the server refuses it itself.
  static const std::pair<std::string, bool> types[] = {
      {"application/json", true}, {"application/json; charset=utf-8", true}, {"text/plain", true}, {"", true},
      {"application/x-www-form-urlencoded", true}, {"multipart/form-data; boundary=x", true}, {"image/jpeg", true},
      {"application/json; charset=gbk", true}, {"\x01;;==", false}};
  std::map<std::string, std::string> pictures;
  int unsafeNames = 0, recorded = 0, refused = 0;
  for (int n = 0; n < robust::Cases(200); ++n) {
    Shot s = rng() % 6 == 0 ? WrongType() : Capture();
    const auto& [type, http] = types[rng() % std::size(types)];
    const EditReply& edit = kEditReplies[rng() % std::size(kEditReplies)];
    cloud.SetJSON("POST", kEdit, edit.body, edit.status);
    cloud.ClearRequests();
    const std::size_t persons = camera->Requests().size();
    SCOPED_TRACE(::testing::PrintToString(type) + " " + s.body.substr(0, 300));

    const auto answer = Push(s.body, type);
    if (http) {
      CheckAnswer(answer, s.binds ? 200 : 400);
    } else {
      EXPECT_EQ(answer.status, 400);
      EXPECT_EQ(answer.body, "400 Bad Request\n");
      s.binds = false;
    }

    // What the capture leads to: a picture here (name), an entry (its face id), a new face.
    int edits = 0;
    std::string file, faceId;
    bool entry = false, newFace = false, linked = false;
    if (!s.binds) {
      ++refused;
    } else if (s.picture.empty() || !s.id.empty()) {
      const bool unsafe = !s.id.empty() && !SafeName(s.id);
      unsafeNames += unsafe;
      file = unsafe ? "" : s.id;
      linked = !unsafe;
      entry = true;
      faceId = s.id.find('_') == std::string::npos ? s.id : s.id.substr(s.id.find('_') + 1);
    } else {
      edits = 1;
      file = edit.file;
      entry = !edit.faceId.empty();
      faceId = edit.faceId;
      newFace = edit.camera;
      linked = entry && !edit.unsafe;
      unsafeNames += edit.unsafe;
    }
    if (!file.empty() && s.bytes && !s.bytes->empty()) pictures[file + ".jpg"] = *s.bytes;
    recorded += entry;

    EXPECT_EQ(cloud.Count("POST", kEdit), edits);
    const auto entries = cloud.Requests("POST", kEnter);
    ASSERT_EQ(entries.size(), entry ? 1u : 0u);
    if (entry) {
      const auto e = nlohmann::json::parse(entries[0].body);
      EXPECT_EQ(e["faceId"].get<std::string>(), faceId);
      EXPECT_EQ(e["isHaveFace"].get<int>(), newFace ? 0 : 1);
      EXPECT_EQ(e["sex"].get<std::string>(), s.gender == 2 ? "女" : "男");
      EXPECT_EQ(cloud.Count("GET", kLookup), linked && !newFace ? 1 : 0);
      if (!linked) {
        EXPECT_EQ(e["imageUrl"].get<std::string>(), "");
      }
    }
    EXPECT_EQ(camera->Requests().size(), persons + (newFace ? 1 : 0));
  }
  CheckFiles(&pictures);
  for (const auto& [name, bytes] : pictures) {
    auto served = testkit::HttpGet(port, "/upload/img/" + name);
    EXPECT_EQ(served.status, 200) << name;
    EXPECT_EQ(served.body, bytes) << name;
  }
  EXPECT_EQ(logs.Count("人脸人员编号无效，图片未保存"), unsafeNames);
  EXPECT_GT(unsafeNames, 20);
  EXPECT_GT(recorded, 60);
  EXPECT_GT(refused, 20);
}

// Captures damaged anywhere, other JSON and bytes of any kind: a body that is no JSON is
// refused, every answer is "", and no file lands anywhere but under a safe picture name.
TEST_F(FaceCaptures, DamagedBodies) {
  static const std::vector<std::string> pieces = {
      "{", "}", "[", "]", "\"", ",", ":", "null", "true", "-0", "1e999", "\\u0000", "\\ud800", "\\", "\"PersonId\":",
      "\"FacePicture\":", "\"../../x\"", std::string(1, '\0'), "\xC3", "\xFF", std::string(2000, '['), " "};
  cloud.SetJSON("POST", kEdit, kEditReplies[0].body);
  int bound = 0;
  for (int n = 0; n < robust::Cases(250); ++n) {
    std::string body;
    switch (rng() % 8) {
      case 0:
        body.resize(1 + rng() % 200);
        for (char& c : body) c = static_cast<char>(rng());
        break;
      case 1: {  // nesting deeper than any capture
        const std::size_t depth = 1000 + rng() % 30000;
        body = "{\"Data\":" + std::string(depth, '[') + (rng() % 2 ? std::string(depth, ']') : "") + "}";
        break;
      }
      case 2: {
        static const std::string others[] = {"", "null", "[]", "\"\"", "0", "{}", "[{}]", "{\"Data\":null}", "true"};
        body = others[rng() % std::size(others)];
        break;
      }
      default: body = robust::Damaged(Capture().body, rng, pieces);
    }
    SCOPED_TRACE(::testing::PrintToString(body.substr(0, 200)));
    const auto r = Push(body);
    ASSERT_TRUE(r.status == 200 || r.status == 400) << r.status;
    EXPECT_EQ(r.body, kEmpty);
    if (!nlohmann::json::accept(body)) {
      EXPECT_EQ(r.status, 400);
    }
    bound += r.status == 200;
  }
  CheckFiles();
  EXPECT_GT(bound, 20);
  // Still a camera's service.
  const auto ok = Push(camerasim::CaptureJSON({"face", "QEL7_abc"}));
  CheckAnswer(ok, 200);
  EXPECT_EQ(testkit::HttpGet(port, "/upload/img/QEL7_abc.jpg").body, "face");
}

// A capture up to the cap is taken. One larger is refused with the capture's own answer
// and nothing is done: by its declared length before any of it is read, or, sent in
// chunks, once the cap is passed.
TEST_F(FaceCaptures, BodiesAtTheCap) {
  const std::string big(3 * 1024 * 1024 - 1000, 'J');
  std::string body = camerasim::CaptureJSON({"", "QEL7_big"});
  body.replace(body.find("\"FacePicture\":\"\"") + 15, 0, utils::Base64Encode(big));
  body.append(kCap - body.size(), ' ');
  CheckAnswer(Push(body), 200);
  EXPECT_EQ(cloud.Count("POST", kEnter), 1);

  cloud.ClearRequests();
  std::string over = body + " ";
  over.replace(over.find("QEL7_big"), 8, "QEL7_bog");
  const std::string head = "POST /api/face/face HTTP/1.1\r\nHost: x\r\n";
  std::ostringstream chunks;
  chunks << head << "Transfer-Encoding: chunked\r\n\r\n";
  for (std::size_t at = 0; at < over.size(); at += 1 << 20) {
    const std::string part = over.substr(at, 1 << 20);
    chunks << std::hex << part.size() << "\r\n" << part << "\r\n";
  }
  chunks << "0\r\n\r\n";
  const std::string requests[] = {
      head + "Content-Length: " + std::to_string(over.size()) + "\r\n\r\n" + over.substr(0, 65536),
      head + "Content-Length: 99999999999\r\n\r\n{}",
      chunks.str(),
  };
  for (const auto& req : requests) {
    const std::string answer = testkit::RawExchange(port, req, 3000, true);
    EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << answer.substr(0, 200);
    EXPECT_EQ(answer.substr(answer.size() - 4), "\r\n" + kEmpty) << answer.substr(0, 200);
  }
  EXPECT_TRUE(cloud.Requests().empty());
  const std::map<std::string, std::string> want = {{"QEL7_big.jpg", big}};
  CheckFiles(&want);
}

// Raw requests to the port: damaged heads, lengths that are not the body's, chunked bodies
// and bytes of any kind. Afterwards the service answers as before.
TEST_F(FaceCaptures, RawBytesToThePort) {
  static const std::vector<std::string> pieces = {"\r\n", "\r\n\r\n", ":", " ", "Content-Length: ",
                                                  "Transfer-Encoding: chunked\r\n", "0\r\n\r\n", "ffffffff\r\n",
                                                  std::string(1, '\0'), "\xFF", std::string(9000, 'H')};
  cloud.SetJSON("POST", kEdit, kEditReplies[2].body);
  for (int n = 0; n < robust::Cases(120); ++n) {
    const std::string body = Capture().body;
    std::string req = "POST /api/face/face HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    switch (rng() % 3) {
      case 0: {
        std::ostringstream chunk;
        chunk << std::hex << body.size();
        req += "Transfer-Encoding: chunked\r\n\r\n" + chunk.str() + "\r\n" + body + "\r\n0\r\n\r\n";
        break;
      }
      default:
        req += "Content-Length: " + std::to_string(rng() % 2 ? body.size() : rng() % (body.size() + 10)) + "\r\n\r\n" +
               body;
    }
    if (rng() % 2) req = robust::Damaged(req, rng, pieces);
    if (rng() % 8 == 0) {
      req.resize(rng() % 100);
      for (char& c : req) c = static_cast<char>(rng());
    }
    const std::string answer = testkit::RawExchange(port, req, 3000, true);
    if (!answer.empty()) {
      EXPECT_EQ(answer.rfind("HTTP/1.", 0), 0u) << answer.substr(0, 200);
    }
  }
  CheckFiles();
  CheckAnswer(Push(camerasim::CaptureJSON({"face", "QEL7_abc"})), 200);
  EXPECT_EQ(testkit::HttpGet(port, "/upload/img/QEL7_abc.jpg").body, "face");
}

// Captures of one person from several connections at once: each answered, the picture is
// one of them whole, no temporary file is left.
TEST_F(FaceCaptures, OnePersonFromSeveralConnections) {
  std::set<std::string> sent;
  std::vector<std::string> bodies;
  for (int n = 0; n < 40; ++n) {
    const std::string picture = "face-" + std::to_string(n) + std::string(20000 + n, static_cast<char>('a' + n % 26));
    sent.insert(picture);
    bodies.push_back(camerasim::CaptureJSON({picture, "QEL7_same"}));
  }
  std::vector<std::thread> cameras;
  std::atomic<int> answered{0};
  for (int t = 0; t < 4; ++t) {
    cameras.emplace_back([&, t] {
      for (std::size_t n = t; n < bodies.size(); n += 4) {
        const auto r = Push(bodies[n]);
        answered += r.status == 200 && r.body == kEmpty;
      }
    });
  }
  for (auto& c : cameras) c.join();
  EXPECT_EQ(answered.load(), 40);
  EXPECT_EQ(cloud.Count("POST", kEnter), 40);
  const std::string stored = Slurp(work / "static/img/QEL7_same.jpg");
  EXPECT_TRUE(sent.count(stored)) << stored.substr(0, 40);
  const std::map<std::string, std::string> want = {{"QEL7_same.jpg", stored}};
  CheckFiles(&want);
}

}  // namespace
}  // namespace vdr
