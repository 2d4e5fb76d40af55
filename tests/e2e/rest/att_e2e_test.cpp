// The attendance terminals' routes over the real binary: registration bytes, polls with
// queued commands, a GB18030 user upload and the console's lists.
#include "tests/e2e/rest/rest_service.h"

using namespace vdr;
using namespace vdr::resttest;
using testkit::HttpDo;

namespace {

class Attendance : public RestService {};

const std::string kOptions =
    "GET OPTION FROM: A1\nATTLOGStamp=0\nOPERLOGStamp=0\nBIODATAStamp=0\nATTPHOTOStamp=0\n"
    "ErrorDelay=10\nDelay=5\nTimeZone=8\nRealtime=1\n";
const std::string kPushOptions =
    "PushOptions=RegDeviceType,FingerFunOn,FaceFunOn,FPVersion,FaceVersion,NetworkType,HardwareId3,HardwareId5,"
    "HardwareId56,LicenseStatus3,LicenseStatus5,LicenseStatus56\n";


TEST_F(Attendance, RegistrationPollsAndUsers) {
  auto p = Start();
  EXPECT_EQ(HttpDo("GET", port, "/iclock/att/online-smart").body, Ok("null"));

  auto reg = HttpDo("GET", port, "/iclock/cdata?SN=A1&options=all&PushOptionsFlag=1");
  EXPECT_EQ(reg.status, 200);
  EXPECT_EQ(reg.Header("Content-Type").rfind("text/plain", 0), 0u);
  EXPECT_EQ(reg.body, kOptions + kPushOptions);
  EXPECT_EQ(HttpDo("GET", port, "/iclock/cdata?SN=A1&PushOptionsFlag=0").body, kOptions);
  EXPECT_EQ(HttpDo("GET", port, "/iclock/cdata?SN=A1").body, kOptions);

  // Two requests for the users, three polls: the command twice, then "OK".
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(HttpDo("GET", port, "/iclock/att/smart-cmd/get-users?SN=A1").body, Ok("\"命令已创建\""));
  EXPECT_EQ(HttpDo("GET", port, "/iclock/att/smart-cmd/get-users").body, Refused("参数错误检查SN"));
  std::vector<std::string> polls;
  for (int i = 0; i < 3; ++i) polls.push_back(HttpDo("GET", port, "/iclock/getrequest?SN=A1", "", {{"Host", "10.0.0.9:8088"}}).body);
  EXPECT_EQ(polls, (std::vector<std::string>{"C:1:DATA QUERY USERINFO\r\n\r\n", "C:1:DATA QUERY USERINFO\r\n\r\n", "OK"}));
  auto online = HttpDo("GET", port, "/iclock/att/online-smart");
  EXPECT_NE(online.body.find("\"sn\":\"A1\""), std::string::npos) << online.body;
  EXPECT_NE(online.body.find("\"IsOnline\":true"), std::string::npos) << online.body;

  // An operation log without users stores nothing; one with a user in GB18030 stores it.
  EXPECT_EQ(HttpDo("POST", port, "/iclock/cdata?SN=A1&table=OPERLOG", "OPLOG 4\t0\t2024-05-10 10:00:00\n").body,
            Ok("\"OK\""));
  EXPECT_EQ(HttpDo("GET", port, "/iclock/att/smart-users").body, Ok("[]"));
  const std::string user = "USER PIN=1\tName=\xD5\xC5\xC8\xFD\tPri=0\tPasswd=\tCard=\n";
  EXPECT_EQ(HttpDo("POST", port, "/iclock/cdata?SN=A1&table=OPERLOG", user).body, Ok("\"OK\""));
  EXPECT_EQ(HttpDo("GET", port, "/iclock/att/smart-users").body,
            Ok(R"([{"sn":"A1","pin":"1","name":"张三","pri":"0"}])"));
  EXPECT_EQ(HttpDo("POST", port, "/iclock/devicecmd?SN=A1", "ID=1&Return=0&CMD=DATA").body, Ok("\"OK\""));

  // An upload past its cap is not taken.
  const std::string big = testkit::RawExchange(
      port, "POST /iclock/cdata?SN=A1&table=ATTLOG HTTP/1.1\r\nHost: x\r\nContent-Length: 8388609\r\n\r\nxx");
  EXPECT_EQ(big.rfind("HTTP/1.1 400", 0), 0u) << big;
  EXPECT_NE(big.find(Refused("请检查参数")), std::string::npos) << big;
}

}  // namespace
