// What the console and a foreign web page can make the service hold or show, over the real
// binary: settings only for registered terminals, the panel password never in a reply, a
// JSON body bound whatever its declared type (the devices' pushes as they come), a bad
// body's stray bytes.
#include "tests/e2e/rest/rest_service.h"
#include "tools/camerasim/camerasim.h"

using namespace vdr;
using namespace vdr::resttest;
using testkit::HttpDo;

namespace {

class ConsoleBounds : public RestService {};

const std::string kBadBody = Refused("请检查参数");

TEST_F(ConsoleBounds, SettingsForUnregisteredTerminalsAreRefusedDeletesStayOpen) {
  auto p = Start();
  ASSERT_TRUE(gw);
  const std::size_t before = QuietRecords();
  // The demo venue has terminals 1 to 5.
  struct Case {
    std::string path, body, want;
  } cases[] = {
      {"/irc-code/batch", R"([{"ircEnable":true,"ircCode":1,"address":1},{"ircEnable":true,"ircCode":1,"address":77}])",
       Refused("星澜台 地址77 的设备未注册 ")},
      {"/irc-code", R"({"ircEnable":true,"ircCode":1,"address":200})", Refused("星澜台 地址200 的设备未注册 ")},
      {"/fog-glass/batch", R"([{"switchIndex":1,"address":9}])", Refused("星澜台 地址9 的设备未注册 ")},
      {"/fog-glass", R"({"switchIndex":1,"address":255})", Refused("星澜台 地址255 的设备未注册 ")},
      {"/bluetooth-module", R"({"address":6,"enable":true})", Refused("星澜台 地址6 的设备未注册 ")},
  };
  for (const auto& c : cases) {
    auto r = HttpDo("POST", port, c.path, c.body);
    EXPECT_EQ(r.status, 500) << c.path;
    EXPECT_EQ(r.body, c.want) << c.path;
  }
  // Nothing stored, nothing sent, no call to the cloud's settings store.
  EXPECT_EQ(cloud.Count("POST", "/api/k7/irc-code-config/save"), 0);
  EXPECT_EQ(cloud.Count("POST", "/api/k7/fog-glass-config/save"), 0);
  EXPECT_EQ(AllRecords(), before);
  EXPECT_EQ(HttpDo("GET", port, "/irc-code").body, Ok("[]"));
  // A stale setting can still go: a delete asks the store, not the registry.
  for (const char* path : {"/fog-glass/del/77", "/irc-code/del/77", "/bluetooth-module/del/77"})
    EXPECT_EQ(HttpDo("DELETE", port, path).body.find("未注册"), std::string::npos) << path;
}

TEST_F(ConsoleBounds, NoReplyCarriesThePanelPassword) {
  dir.WriteFile("deployment.json", R"({"PanelPassword":"48213957"})");
  auto p = Start();
  ASSERT_TRUE(gw);
  auto all = HttpDo("GET", port, "/can-config/get-all");
  EXPECT_EQ(all.status, 200);
  EXPECT_NE(all.body.find(R"("defaultPassword":"********")"), std::string::npos) << all.body;
  for (const char* path : {"/can-config/get-all", "/can-config/get", "/smart/get-all", "/smart/config-data/5/read",
                           "/auth", "/logs", "/smart/peripheral-config"}) {
    auto r = HttpDo("GET", port, path);
    EXPECT_EQ(r.body.find("48213957"), std::string::npos) << path << " " << r.body.substr(0, 300);
  }
  // Sent back as shown, the console's password push sends the stored one; left empty, it
  // sends nothing.
  auto pushes = [&] { return Count(0, "24") + Count(1, "24"); };
  auto setPassword = [&](const char* value) {
    auto r = HttpDo("POST", port, "/smart/parameter/setup",
                    std::string(R"({"address":5,"type":7,"value":")") + value + "\"}");
    EXPECT_EQ(r.status, 200) << r.body;
  };
  QuietRecords();
  const int before = pushes();
  setPassword("");
  QuietRecords();
  EXPECT_EQ(pushes(), before);
  setPassword("********");
  for (int k = 0; k < 500 && pushes() == before; ++k) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pushes(), before + 1);
  bool stored = false;
  for (const auto& m : gw->Messages()) stored |= gatewaysim::Hex(m.data).find("48 21 39 57") != std::string::npos;
  EXPECT_TRUE(stored);
  EXPECT_EQ(p->Stdout().find("********"), std::string::npos);
}

TEST_F(ConsoleBounds, AJSONBodyIsBoundWhateverItsDeclaredType) {
  auto p = Start();
  ASSERT_TRUE(gw);
  const std::string frames = R"({"address":5,"frames":"55 05 00 00 00 00 00 00"})";
  // Integrators' scripts send JSON as text, as a form (curl -d) or with no type at all.
  for (const char* type : {"text/plain", "text/plain;charset=UTF-8", "application/x-www-form-urlencoded",
                           "text/json", "multipart/form-data; boundary=x", ""}) {
    auto r = HttpDo("POST", port, "/smart/frames/send", frames, {{"Content-Type", type}});
    EXPECT_EQ(r.status, 200) << type;
    EXPECT_EQ(r.body, Ok("\"发送成功\"")) << type;
  }
  // What is not JSON is a bad body, whatever it claims to be.
  auto form = HttpDo("POST", port, "/can-config", "baudrate=500", {{"Content-Type", "application/x-www-form-urlencoded"}});
  EXPECT_EQ(form.status, 400);
  EXPECT_EQ(form.body, kBadBody);
  // As JSON (any letter case, with parameters) it is taken.
  EXPECT_EQ(HttpDo("POST", port, "/smart/frames/send", frames, {{"Content-Type", "Application/JSON; charset=utf-8"}})
                .body,
            Ok("\"发送成功\""));
  // A byte-order mark before, or a NUL after, the JSON text is a bad body.
  for (const std::string& body : {"\xEF\xBB\xBF" + frames, frames + std::string(1, '\0')}) {
    auto r = HttpDo("POST", port, "/smart/frames/send", body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, kBadBody);
  }
  // A face camera's capture is taken whatever its type; attendance terminals push text.
  auto capture = HttpDo("POST", port, "/api/face/face", camerasim::CaptureJSON({}), {{"Content-Type", "text/plain"}});
  EXPECT_EQ(capture.status, 200);
  EXPECT_EQ(capture.body, "\"\"");
  auto att = HttpDo("POST", port, "/iclock/cdata?SN=X1&table=ATTLOG", "1\t2024-05-10 10:00:00\t0\t1\n",
                    {{"Content-Type", "text/plain"}});
  EXPECT_EQ(att.status, 200);
  // The cross-origin headers stay as they were.
  auto pre = HttpDo("OPTIONS", port, "/smart/frames/send", "", {{"Origin", "http://foreign.example"}});
  EXPECT_EQ(pre.Header("Access-Control-Allow-Origin"), "*");
}

}  // namespace
