// camerasim: a face-recognition camera at the venue's entrance, as the service sees it.
//
// The camera pushes each capture to the service (POST /api/face/face, the camera's JSON:
// "Name", "TimeStamp", "Session", and under "Data" the groups "DeviceInfo",
// "CaptureInfo" with the Base64 "FacePicture", "FaceInfo" and "CompareInfo" with the
// "PersonInfo" and the estimated "Attribute"s). It keeps a list of known persons that the
// service adds to (POST /Request on 127.0.0.1, a "personListRequest" with "addPerson"),
// answered {"Name":"personListResponse",…,"Code":1,"Message":"添加成功"} unless a test
// scripts another answer. A face on that list is recognised: a later capture of the same
// picture reports the person id it was added under, as the real camera does.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qellib/common/result/result.h"

namespace vdr::camerasim {

struct Capture {
  std::string picture;    // JPEG bytes; "" for a capture without a picture
  std::string person_id;  // the camera's id of a known face; "" for an unknown face
  int age = 30;
  int gender = 1;  // 2 female
  int race = 1;
  int emotion = 0;
};

// The camera's push body for a capture.
std::string CaptureJSON(const Capture& c);

// A person the service put on the list.
struct Person {
  std::string id;
  std::string name;
  int sex = 0;
  std::string photo;  // the Base64 picture as sent
};

// The service's answer to a push.
struct PushReply {
  int status = 0;  // 0: no answer (connection failed)
  std::string body;
};

class Camera {
 public:
  // Serves the list of known persons on 127.0.0.1 at a free port.
  static Result<std::unique_ptr<Camera>> Start();
  ~Camera();

  int Port() const;
  // "127.0.0.1:<port>", the camera host the service is configured with.
  std::string Host() const;

  // A capture of this picture: with the person id of the list when the face is on it.
  Capture See(const std::string& jpeg, int gender = 1) const;
  // Posts the capture to the service at 127.0.0.1:servicePort.
  PushReply Push(int servicePort, const Capture& c) const;
  // Posts any body (a broken capture) the same way.
  PushReply PushBody(int servicePort, const std::string& body) const;

  std::vector<Person> Persons() const;
  // Raw bodies of the list requests received, in order.
  std::vector<std::string> Requests() const;
  bool WaitRequests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // The next list requests get this status and body instead (and add nobody).
  void FailNext(int status, std::string body, int times = 1);

 private:
  Camera() = default;
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace vdr::camerasim
