// The face tests' surroundings: the fake cloud plays the smart-reception service (entries
// answered, the camera-address lookup giving 192.168.5.20) and the camera simulator the
// list of known persons; tenant 7, shop "S1", REST port 8080, business hours 08:00-02:00.
#pragma once

#include <string>

#include "pkg/common/common.h"
#include "pkg/setup/setup.h"
#include "qellib/common/settings/settings.h"
#include "tools/camerasim/camerasim.h"
#include "tools/fakecloud/fakecloud.h"
#include "vodaderav/data/parameters.h"

namespace vdr::facetest {

inline const std::string kReception = "/smart-reception-service";
inline const std::string kEdit = kReception + "/api/img/edit";
inline const std::string kEnter = kReception + "/api/img/record-enter";
inline const std::string kLookup = kReception + "/api/img/camera-ip";
inline const std::string kOk = R"({"code":200,"data":null,"msg":"ok"})";

// Points the service at `cloud` and `camera` and scripts the entry and lookup answers.
inline void ServeReception(fakecloud::FakeCloud& cloud, const camerasim::Camera& camera) {
  setup::Config.Url.SmartReceptionUrl = cloud.BaseURL() + kReception;
  setup::Config.Port = 8080;
  settings::Deployment d;
  d.CloudBase = cloud.BaseURL();
  d.CameraHost = camera.Host();
  settings::Set(d);
  common::SetCurTenantID(7);
  common::SetCurShopCode("S1");
  data::ParamSet sys("SystemParameter", &data::SystemParameterKeys());
  sys.Set("businessStartTime", std::string("08:00:00"));
  sys.Set("businessEndTime", std::string("02:00:00"));
  data::ReplaceSystemParameter(sys);
  cloud.SetJSON("POST", kEnter, kOk);
  cloud.SetJSON("GET", kLookup, R"({"resultCode":"200","data":{"resultData":"192.168.5.20"}})");
}

}  // namespace vdr::facetest
