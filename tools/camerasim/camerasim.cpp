/*
 * Runs a small HTTP server that keeps the persons posted to it, and a client that posts captures
 * to the service. Each list request goes through Impl::Serve, which records the body, wakes
 * WaitRequests and then either plays the scripted failure or checks and stores the person. See
 * compares a picture with the stored photos to fill in a person id, and Push turns the capture
 * into JSON and sends it over a fresh connection. The server's handler and the test's calls share
 * the lists and the failure script, so both sides take Impl's mutex.
 */
#include "tools/camerasim/camerasim.h"

#include <utility>  // before Asio (g++ 12)

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "qellib/common/utils/utils.h"
#include "qellib/net/httpd/httpd.h"

namespace vdr::camerasim {
namespace {

namespace http = boost::beast::http;
using Json = nlohmann::ordered_json;

// A missing key and a value that is not a string both give "", so callers can test for content
// without catching a type error.
std::string Text(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

struct Camera::Impl {
  httpd::Mux mux;
  std::unique_ptr<httpd::Server> server;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<Person> persons;
  std::vector<std::string> requests;
  int fail_times = 0;
  int fail_status = 0;
  std::string fail_body;

  void Serve(const httpd::Request& req, httpd::Response& res) {
    std::lock_guard lk(mu);
    // Recorded before any check, so rejected requests and scripted failures count for WaitRequests
    // as well.
    requests.push_back(req.body);
    cv.notify_all();
    res.Set("Content-Type", "application/json");
    // After FailNext(500, body, 2) two requests end here, before any person is stored, and the
    // third is handled normally.
    if (fail_times > 0) {
      --fail_times;
      res.status = fail_status;
      res.body = fail_body;
      return;
    }
    // With false as the third argument a broken body gives a discarded value instead of an
    // exception; it is no object, so it ends in the 400 below.
    auto j = nlohmann::json::parse(req.body, nullptr, false);
    const nlohmann::json* info = nullptr;
    if (j.is_object() && j.contains("Data") && j["Data"].is_object() && j["Data"].contains("PersonInfo") &&
        j["Data"]["PersonInfo"].is_object())
      info = &j["Data"]["PersonInfo"];
    // The order matters: info is set only when "Data" is an object, so the null test has to come
    // before j["Data"] is used.
    if (req.method != "POST" || Text(j, "Name") != "personListRequest" || info == nullptr ||
        Text(j["Data"], "Action") != "addPerson" || Text(*info, "PersonId").empty()) {
      res.status = 400;
      res.body = R"({"Name":"personListResponse","Code":-1,"Message":"请求格式错误"})";
      return;
    }
    Person p;
    p.id = Text(*info, "PersonId");
    p.name = Text(*info, "PersonName");
    if (auto s = info->find("Sex"); s != info->end() && s->is_number_integer()) p.sex = s->get<int>();
    p.photo = Text(*info, "PersonPhoto");
    // Ids are not compared, so adding the same id twice leaves two entries.
    persons.push_back(p);
    Json out;
    out["Name"] = "personListResponse";
    out["Session"] = "";
    out["Data"] = Json{{"Action", "addPerson"}, {"PersonType", 2}, {"PersonInfo", Json{{"PersonId", p.id}}}, {"Result", 0}};
    out["Code"] = 1;
    out["Message"] = "添加成功";
    res.status = 200;
    res.body = out.dump();
  }
};

// Apart from the capture's own fields all values are fixed, so equal captures give equal text. The
// person id decides the comparison group: with an id PersonType is 2 and Similarity 95, without
// one both are 0.
std::string CaptureJSON(const Capture& c) {
  Json j;
  j["Name"] = "captureInfoRequest";
  j["TimeStamp"] = 1715306400;
  j["Session"] = "camerasim";
  Json data;
  data["DeviceInfo"] = Json{{"DeviceId", "CAM-SIM-1"}, {"DeviceUUID", "00000000-0000-0000-0000-000000000001"},
                            {"Channel", 0}, {"IpAddr", "127.0.0.1"}};
  data["CaptureInfo"] = Json{{"CaptureTime", "2024-05-10 10:00:00"},
                             {"FacePicture", c.picture.empty() ? "" : utils::Base64Encode(c.picture)}};
  data["FaceInfo"] = Json{{"FaceQuality", 92}, {"FaceRect", Json{{"x", 120}, {"y", 80}, {"w", 160}, {"h", 160}}}};
  data["CompareInfo"] = Json{
      {"PersonType", c.person_id.empty() ? 0 : 2},
      {"Similarity", c.person_id.empty() ? 0 : 95},
      {"PersonInfo", Json{{"PersonId", c.person_id}, {"PersonName", ""}}},
      {"Attribute", Json{{"Age", c.age}, {"Gender", c.gender}, {"Race", c.race}, {"Emotion", c.emotion}}}};
  j["Data"] = data;
  return j.dump();
}

Result<std::unique_ptr<Camera>> Camera::Start() {
  std::unique_ptr<Camera> cam(new Camera);
  cam->impl_ = std::make_shared<Impl>();
  auto* impl = cam->impl_.get();
  // The handler holds a plain pointer; a shared one would let Impl keep itself alive through its
  // own mux.
  impl->mux.Handle("/Request", [impl](const httpd::Request& req, httpd::Response& res) { impl->Serve(req, res); },
                   8 * 1024 * 1024);
  impl->server = std::make_unique<httpd::Server>(impl->mux);
  // Port 0 lets the system pick a free port, which Port() reports afterwards.
  if (auto st = impl->server->Listen("127.0.0.1", 0); !st.ok()) return st.error();
  impl->server->Start();
  return cam;
}

Camera::~Camera() {
  // Stopped explicitly because Impl declares its mutex and lists after the server, so they would
  // be destroyed before it.
  if (impl_ && impl_->server) impl_->server->Stop();
}

int Camera::Port() const { return impl_->server->Port(); }
std::string Camera::Host() const { return "127.0.0.1:" + std::to_string(Port()); }

Capture Camera::See(const std::string& jpeg, int gender) const {
  Capture c;
  c.picture = jpeg;
  c.gender = gender;
  // Photos are stored as Base64 text, so the picture is encoded once and the texts are compared; a
  // single different byte makes the face unknown.
  const std::string photo = utils::Base64Encode(jpeg);
  std::lock_guard lk(impl_->mu);
  // The loop goes on after a match, so the id added last wins. An empty picture matches nobody,
  // not even a person stored without a photo.
  for (const auto& p : impl_->persons)
    if (!jpeg.empty() && p.photo == photo) c.person_id = p.id;
  return c;
}

PushReply Camera::Push(int servicePort, const Capture& c) const { return PushBody(servicePort, CaptureJSON(c)); }

PushReply Camera::PushBody(int servicePort, const std::string& body) const {
  PushReply out;
  try {
    boost::asio::io_context io;
    boost::beast::tcp_stream stream(io);
    stream.expires_after(std::chrono::seconds(30));
    stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                  static_cast<unsigned short>(servicePort)));
    http::request<http::string_body> req{http::verb::post, "/api/face/face", 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(servicePort));
    req.set(http::field::content_type, "application/json");
    req.body() = body;
    // Sets Content-Length from the body, so it has to come after the body is assigned.
    req.prepare_payload();
    http::write(stream, req);
    boost::beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(stream, buf, res);
    out.status = static_cast<int>(res.result_int());
    out.body = res.body();
    // The error code keeps a failed shutdown from throwing, which would turn an answer already
    // received into status 0.
    boost::beast::error_code ec;
    stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  } catch (const std::exception&) {
    out.status = 0;
  }
  return out;
}

std::vector<Person> Camera::Persons() const {
  std::lock_guard lk(impl_->mu);
  return impl_->persons;
}

std::vector<std::string> Camera::Requests() const {
  std::lock_guard lk(impl_->mu);
  return impl_->requests;
}

bool Camera::WaitRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(impl_->mu);
  // The count runs from Start, so this returns at once when n requests have already come, and
  // false on timeout.
  return impl_->cv.wait_for(lk, timeout, [&] { return impl_->requests.size() >= n; });
}

void Camera::FailNext(int status, std::string body, int times) {
  // A new call replaces the earlier script, and times = 0 cancels it.
  std::lock_guard lk(impl_->mu);
  impl_->fail_status = status;
  impl_->fail_body = std::move(body);
  impl_->fail_times = times;
}

}  // namespace vdr::camerasim
