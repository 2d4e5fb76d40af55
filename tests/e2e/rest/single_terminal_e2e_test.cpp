// Every route that names one terminal over the real binary: an address the registry does
// not know, or a channel it does not have, is refused with the lookup's text and nothing
// reaches the bus; a registered terminal still gets its command and the route's answer.
#include "tests/e2e/rest/rest_service.h"

using namespace vdr;
using namespace vdr::resttest;
using testkit::HttpDo;
using testkit::MultipartForm;

namespace {

// Adds nothing to RestService, so ExtraConfig() stays empty and the service runs on the base
// configuration; both tests share the request builders below.
class SingleTerminal : public RestService {};

// One HTTP call held as data, so that the same list can be sent by either test and its path quoted
// in a failure message. For GET routes the path includes the query string.
struct Request {
  std::string method, path, body;
  // Empty for JSON calls. For forms these must travel with the body, since a multipart body can
  // only be split with the boundary named in its content type.
  std::vector<std::pair<std::string, std::string>> headers;
};

Request Json(const std::string& method, const std::string& path, const std::string& body = "") {
  return {method, path, body, {}};
}

// Fields are written in the order given; `file` decides whether an upload part follows them, which
// separates the plain trigger routes from the ones that carry firmware.
Request Form(const std::string& path, const std::vector<std::pair<std::string, std::string>>& values,
             bool file) {
  MultipartForm f;
  for (const auto& [k, v] : values) f.Field(k, v);
  if (file) f.File("file", "x.bin", std::string(100, '\x11'));
  return {"POST", path, f.Body(), f.Headers()};
}

// The single-terminal routes aimed at `a` (an address in decimal).
std::vector<Request> RoutesTo(const std::string& a) {
  // The order is a contract: the second test pairs entry i with row i of its own table, so a route
  // inserted here needs a row at the same place there. The six uploads stand last, which lets that
  // table stop before them. `a` is spliced into the JSON without quotes and so must be a number.
  return {
      Json("POST", "/voice", R"({"address":)" + a + R"(,"templateId":1})"),
      Json("POST", "/smart/parameter/set-up", R"({"address":)" + a + R"(,"type":2,"value":30})"),
      Json("POST", "/smart/parameter/setup", R"({"address":)" + a + R"(,"type":2,"value":"30"})"),
      Json("POST", "/smart/screen/mode", R"({"address":)" + a + R"(,"mode":1})"),
      Json("POST", "/smart/music/ctl", R"({"address":)" + a + R"(,"cmd":1,"value":1})"),
      Json("POST", "/smart/music-list/sync", R"({"address":)" + a + R"(,"value":["a","b"]})"),
      Json("POST", "/smart/door-card/switch-reset", R"({"address":)" + a + R"(,"switchIndex":2})"),
      Json("POST", "/rcc-call/reg-model",
           R"({"registerType":0,"isRegisterModel":true,"receiveAddress":)" + a + R"(,"bindAddress":3})"),
      Json("POST", "/data/sync", R"({"address":)" + a + R"(,"dataType":1})"),
      Json("POST", "/smart/config/sync", R"({"address":)" + a + R"(,"type":10})"),
      Json("POST", "/smart/frames/send", R"({"address":)" + a + R"(,"frames":"01 02"})"),
      Json("POST", "/center-console/model/switch", R"({"address":)" + a + R"(,"index":1})"),
      Json("POST", "/center-console/model/single/switch", R"({"address":)" + a + R"(,"index":2,"state":1})"),
      Json("POST", "/smart/bright/name/update", R"({"address":)" + a + R"(,"way":1,"name":"灯"})"),
      Json("POST", "/smart/bright/ness/update", R"({"address":)" + a + R"(,"way":1,"ness":50})"),
      Json("POST", "/smart/gradient-light/ness/update", R"({"address":)" + a + R"(,"type":1,"way":1,"bRight":9})"),
      Json("GET", "/smart/status/refresh?address=" + a),
      Json("GET", "/smart/modules/refresh?address=" + a),
      Json("GET", "/smart/config-data/" + a + "/read"),
      Form("/smart/module/firmware/upgrade", {{"address", a}, {"moduleType", "2"}}, false),
      Form("/smart/module/firmware/start-upgrade", {{"address", a}, {"moduleType", "2"}}, false),
      Form("/smart/firmware/upgrade", {{"address", a}, {"wait", "0"}, {"delay", "0"}}, true),
      Form("/smart/module/firmware/update", {{"address", a}, {"moduleType", "2"}, {"delay", "0"}}, true),
      Form("/smart/config/firmware/upgrade", {{"address", a}, {"configType", "2"}, {"delay", "0"}}, true),
      Form("/smart/module/firmware/upgradeV2", {{"address", a}, {"moduleAddress", "2"}, {"delay", "0"}}, true),
      Form("/smart/module/firmware/upgradeV3", {{"address", a}, {"upgradeIndex", "2"}, {"delay", "0"}}, true),
      Form("/smart/config/firmware/upgradeV3", {{"address", a}, {"upgradeIndex", "2"}, {"delay", "0"}}, true),
  };
}

// The routes that name a channel of their own: a channel the registry does not have.
std::vector<Request> RoutesOnChannel(const std::string& index, const std::string& canNum) {
  const std::vector<std::pair<std::string, std::string>> at = {{"index", index}, {"canNum", canNum}};
  // Takes the fields by value and appends index and canNum to that copy, leaving `at` unchanged
  // for the next call.
  auto with = [&](std::vector<std::pair<std::string, std::string>> v) {
    v.insert(v.end(), at.begin(), at.end());
    return v;
  };
  // Address 5 is a registered terminal, so a refusal here comes from the channel and not from the
  // address.
  return {
      Form("/smart/module/firmware/upgrade", with({{"address", "5"}, {"moduleType", "2"}}), false),
      Form("/smart/module/firmware/start-upgrade", with({{"address", "5"}, {"moduleType", "2"}}), false),
      Form("/smart/firmware/upgrade", with({{"address", "5"}, {"wait", "0"}, {"delay", "0"}}), true),
      Form("/smart/module/firmware/update", with({{"address", "5"}, {"moduleType", "2"}, {"delay", "0"}}), true),
      Form("/smart/module/firmware/upgradeV3", with({{"address", "5"}, {"upgradeIndex", "2"}, {"delay", "0"}}), true),
  };
}

testkit::HttpReply Do(int port, const Request& r) { return HttpDo(r.method, port, r.path, r.body, r.headers); }


// Records the registration mode and the bus count first, sends all the requests, then compares
// both, so one stray frame from any of them fails the test.
TEST_F(SingleTerminal, AnUnknownAddressOrChannelIsRefusedWithTheLookupsTextAndSendsNothing) {
  auto p = Start();
  // QuietRecords() and AllRecords() dereference gw, so the test has to stop here if it is null.
  ASSERT_TRUE(gw);
  // Read before the loop because RoutesTo() includes a POST to this same path that tries to change
  // the mode.
  const std::string mode = HttpDo("GET", port, "/rcc-call/reg-model").body;
  // A plain AllRecords() could be taken while start-up queries are still arriving, and those would
  // later look like frames sent by a refused route.
  const std::size_t before = QuietRecords();
  for (const auto& r : RoutesTo("77")) {
    auto reply = Do(port, r);
    EXPECT_EQ(reply.status, 500) << r.method << " " << r.path;
    // The comparison is exact, including the space at the end of the text.
    EXPECT_EQ(reply.body, Refused("星澜台 地址77 的设备未注册 ")) << r.method << " " << r.path;
  }
  for (const auto& r : RoutesOnChannel("256", "1")) {
    auto reply = Do(port, r);
    EXPECT_EQ(reply.status, 500) << r.path;
    EXPECT_EQ(reply.body, Refused("CAN :256  通道：1 找不到CAN信息，请检查can列表配置是否正确！")) << r.path;
  }
  // A frame may reach the gateway after the HTTP reply, so the count is taken only after a pause.
  // It covers both channels, so a frame sent to the wrong one is noticed too.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(AllRecords(), before);
  // A refused registration mode is not taken, and a refused push holds nothing.
  EXPECT_EQ(HttpDo("GET", port, "/rcc-call/reg-model").body, mode);
  // Failed() and Refused() both carry code 500 and differ in msg: "ok" for this delete, "fail" for
  // the empty batch on the next line.
  EXPECT_EQ(HttpDo("DELETE", port, "/fog-glass/del/77").body, Failed("雾化玻璃配置的设备:77 不存在！"));
  EXPECT_EQ(HttpDo("POST", port, "/fog-glass/batch", "[]").body, Refused("保存信息不能为空"));
}

// Sends the requests one at a time and waits for each one's frame before the next, so that a new
// frame can be tied to its route.
TEST_F(SingleTerminal, ARegisteredTerminalGetsItsCommandAndTheRoutesAnswer) {
  auto p = Start();
  ASSERT_TRUE(gw);
  struct Case {
    // An empty `want` means the body is not fixed, and only its "msg":"ok" is looked for.
    std::string path, want;
    // False skips the bus check altogether; it does not assert that nothing is sent.
    bool sends;  // a message to terminal 5 follows
  };
  // In the order of RoutesTo; the uploads are covered with their transfers elsewhere.
  const std::vector<Case> cases = {
      {"/voice", Ok("null"), false},
      {"/smart/parameter/set-up", Ok("\"设置中...\""), true},
      {"/smart/parameter/setup", Ok("\"[设备5]基础参数已经设置\""), true},
      {"/smart/screen/mode", Ok("\"设置中...\""), true},
      {"/smart/music/ctl", Ok("\"音乐模块控制命令发送成功\""), true},
      {"/smart/music-list/sync", Ok("\"同步数据完成：设备5\""), true},
      {"/smart/door-card/switch-reset", Ok("null"), true},
      {"/rcc-call/reg-model", Ok("\"设置成功\""), true},
      {"/data/sync", Ok("\"同步数据完成：设备5\""), true},
      {"/smart/config/sync", Ok("\"参数配置完成[设备5]\""), true},
      {"/smart/frames/send", Ok("\"发送成功\""), true},
      {"/center-console/model/switch", Ok("\"设备5中控切换至[情景模式:1] 发送成功\""), true},
      {"/center-console/model/single/switch", Ok("\"设备5中控开关编号:2 值:1\""), true},
      {"/smart/bright/name/update", Ok("\"设置中...\""), true},
      {"/smart/bright/ness/update", Ok("\"设置中...\""), true},
      {"/smart/gradient-light/ness/update", Ok("\"设置中...\""), true},
      {"/smart/status/refresh?address=5", Ok("null"), true},
      {"/smart/modules/refresh?address=5", Ok("null"), true},
      {"/smart/config-data/5/read", "", true},  // the snapshot as the terminal reports it
      {"/smart/module/firmware/upgrade", Ok("\"设备5正在升级模块2\""), true},
      {"/smart/module/firmware/start-upgrade", Ok("\"设备5正在升级模块2\""), true},
  };
  // Frames to terminal 5 on its channel (the address is the record's fifth byte).
  auto toFive = [&] {
    std::size_t n = 0;
    // Channel 1 is the one terminal 5 sits on; each comparison adds 0 or 1.
    for (const auto& r : gw->Records(1)) n += r[4] == 5;
    return n;
  };
  const auto routes = RoutesTo("5");
  // Called for its wait alone, the count being dropped: a late start-up query to terminal 5 would
  // otherwise pass for the first command's frame.
  QuietRecords();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Fatal, because once the two lists are out of step every later row would be checked against
    // the wrong route.
    ASSERT_EQ(routes[i].path, c.path);
    // Taken before the request, since the frame may already be on the bus when the reply returns.
    const std::size_t sent = toFive();
    auto reply = Do(port, routes[i]);
    if (!c.want.empty()) {
      EXPECT_EQ(reply.status, 200) << c.path;
      EXPECT_EQ(reply.body, c.want) << c.path;
    } else {
      EXPECT_NE(reply.body.find("\"msg\":\"ok\""), std::string::npos) << c.path << " " << reply.body;
    }
    if (!c.sends) continue;
    // Polls for at most 1000 × 10 ms, about 10 s, and ends at the first new frame. With `sent` at
    // 7, a count of 8 or more passes, as a route may send several frames.
    for (int k = 0; k < 1000 && toFive() == sent; ++k) std::this_thread::sleep_for(10ms);
    EXPECT_GT(toFive(), sent) << c.path;
  }
}

}  // namespace
