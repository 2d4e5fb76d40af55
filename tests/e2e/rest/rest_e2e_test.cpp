// The REST API of the real binary in test mode with the demo venue behind two gateway
// channels: start-up, envelope and CORS, raw frames, the sync hold, the bad-input table.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "qellib/platform/dual_stack.h"
#include "tests/e2e/rest/rest_service.h"
#include "tests/e2e/rest/terminal_states.h"

using namespace vdr;
using namespace std::chrono_literals;
using testkit::HttpDo;
using testkit::Process;
using namespace vdr::resttest;

namespace {

// The two uses are opposite: a request without an Origin header must carry none of these, while
// one with Origin, even to an unknown path, must carry them all.
const std::vector<std::string> kCorsHeaders = {
    "Access-Control-Allow-Origin",  "Access-Control-Allow-Methods", "Access-Control-Allow-Headers",
    "Access-Control-Expose-Headers", "Access-Control-Max-Age",      "Access-Control-Allow-Credentials"};

// The same text comes with two statuses: 400 when the body cannot be read into the route's fields,
// 500 when it was read but holds too many frames.
const std::string kBadBody = Refused("请检查参数");

// Adds ordered lookups over the gateway's records to the shared fixture, so that a test can check
// which record came and also where it stands relative to another.
class Rest : public resttest::RestService {
 protected:
  // Needs a connected gateway, since gw is dereferenced unchecked; tests assert gw first. The
  // result is a snapshot in the order of Records, so a position found in it stays valid however
  // many records arrive later.
  std::vector<std::string> RecordsHex(int ch) const {
    std::vector<std::string> out;
    for (const auto& r : gw->Records(ch)) out.push_back(gatewaysim::Hex(gatewaysim::Bytes(r.begin(), r.end())));
    return out;
  }
  // Matches a whole record, not a part of it, and starts at from inclusive. The returned index can
  // be passed on as the next from to prove order, or compared with index + 1 to prove that two
  // records are adjacent; -1 means no match.
  static int Find(const std::vector<std::string>& list, const std::string& s, int from = 0) {
    for (int i = from; i < static_cast<int>(list.size()); ++i)
      if (list[i] == s) return i;
    return -1;
  }
};


TEST_F(Rest, StartsAfterTheCanStepAndAnswersVersionWithCors) {
  auto p = Start();
  const std::string out = p->Stdout();
  const auto banner = out.find("- - - - - - - - - - 启动管理服务- - - - - - - - - -");
  ASSERT_NE(banner, std::string::npos) << out;
  // npos is the largest size_t, so this comparison fails when the CAN line is missing as well as
  // when it is printed after the banner.
  EXPECT_GT(banner, out.find("初始化CAN通讯"));
  // The search begins at the banner, so the address line counts only if it is printed after it.
  EXPECT_NE(out.find("HTTP服务启动成功 访问地址   http://127.0.0.1:" + std::to_string(port) + "/", banner),
            std::string::npos);

  // The Origin header is what brings the CORS headers; the same request is repeated below without
  // it and must give the same body and none of them.
  auto with = HttpDo("GET", port, "/version", "", {{"Origin", "http://console"}});
  EXPECT_EQ(with.status, 200);
  EXPECT_EQ(with.body, "{\"code\":200,\"data\":\"3.6.2.92\",\"msg\":\"ok\"}");
  EXPECT_EQ(with.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(with.Header("Access-Control-Allow-Methods"), "POST, GET, OPTIONS, PUT, DELETE,UPDATE");
  EXPECT_EQ(with.Header("Access-Control-Max-Age"), "172800");
  EXPECT_EQ(with.Header("Access-Control-Allow-Credentials"), "false");
  EXPECT_NE(with.Header("Access-Control-Allow-Headers").find("tenantId, shopCode"), std::string::npos);
  EXPECT_NE(with.Header("Access-Control-Expose-Headers").find("FooBar, tenantId, shopCode"), std::string::npos);

  auto without = HttpDo("GET", port, "/version");
  EXPECT_EQ(without.body, with.body);
  for (const auto& h : kCorsHeaders) EXPECT_EQ(without.Header(h), "") << h;

  // OPTIONS is answered before any route is looked up: the path does not exist, yet the reply is
  // 200 with the full CORS set.
  auto options = HttpDo("OPTIONS", port, "/no/such/path", "", {{"Origin", "http://console"}});
  EXPECT_EQ(options.status, 200);
  EXPECT_EQ(options.body, "\"Options Request!\"");
  for (const auto& h : kCorsHeaders) EXPECT_NE(options.Header(h), "") << h;

  auto logs = HttpDo("GET", port, "/logs");
  EXPECT_EQ(logs.status, 200);
  // rfind with position 0 is a prefix test; the log lines after the greeting differ from run to
  // run and are not compared.
  EXPECT_EQ(logs.body.rfind("Hello 岚拓软件 同步日志 版本3.6.2.92 \n", 0), 0u);

  // The request line without its query.
  HttpDo("GET", port, "/smart/get?gtype=2");
  // The newline directly after the path is the check: with the query still in the line, "?gtype=2"
  // would stand between them.
  EXPECT_TRUE(p->WaitForOutput("GET /smart/get\n", 5s)) << p->Stdout();
  auto docs = HttpDo("GET", port, "/docs/doc.json");
  EXPECT_EQ(docs.status, 200);
  EXPECT_NE(docs.body.find("\"swagger\":\"2.0\""), std::string::npos);
}

TEST_F(Rest, ATakenPortEndsTheProcessWithTheFatalLine) {
  // The port must be taken before the service is launched, and holder has to live until the end of
  // the test to keep it taken.
  auto holder = std::make_unique<fakecloud::FakeCloud>();
  ASSERT_TRUE(holder->Start("0.0.0.0", port).ok());
  Process p({testkit::BuiltProgram("vodaderav/vodaderav"), "-debug"}, dir.Path().string(),
            {"TMPDIR=" + tmp.string()});
  // The service opens its gateway ports some time after launch, so the connection is retried, with
  // 10 ms pauses, up to 500 times. The CAN step comes before the REST server, so the port conflict
  // shows only after it. The gateway is kept in the fixture so that the link stays up meanwhile.
  for (int k = 0; k < 500 && !gw; ++k) {
    auto g = gatewaysim::Gateway::Connect("127.0.0.1", can1, can2);
    if (g.ok()) gw = std::move(g.value());
    else std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(p.WaitForOutput("开启rest服务失败！检查是否重复运行 err:", 20s)) << p.Stdout();
  EXPECT_NE(p.Wait(10s), 0);
}

TEST_F(Rest, RawFramesGoOutAsRecordsOrAreRefusedBeforeAnything) {
  auto p = Start();
  ASSERT_TRUE(gw);
  auto r = HttpDo("POST", port, "/smart/frames/send", "{\"address\":5,\"frames\":\"01 02 03\"}");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, Ok("\"发送成功\""));
  r = HttpDo("POST", port, "/smart/frames/send", "{\"address\":5,\"frames\":\"11 12 13 14 15 16 17 18 19\"}");
  EXPECT_EQ(r.body, Ok("\"发送成功\""));
  r = HttpDo("POST", port, "/smart/frames/send", "{\"address\":5,\"frames\":\"zz 21\"}");
  EXPECT_EQ(r.body, Ok("\"发送成功\""));
  // The replies do not prove that the records have reached the simulator, so they get half a
  // second before the snapshot is taken.
  std::this_thread::sleep_for(500ms);
  const auto recs = RecordsHex(1);
  // A record is 13 bytes: 08, the address in four bytes ending in 05, then eight data bytes filled
  // up with zeros. Terminal 5 sits on the second channel, index 1. The leading 08 stays the same
  // although only three data bytes were given.
  const int one = Find(recs, "08 00 00 00 05 01 02 03 00 00 00 00 00");
  ASSERT_GE(one, 0);
  const int two = Find(recs, "08 00 00 00 05 11 12 13 14 15 16 17 18", one);
  ASSERT_GT(two, one);
  // Nine bytes become two records, eight bytes and then one. Checking for two + 1 proves that
  // nothing was sent between the halves.
  EXPECT_EQ(Find(recs, "08 00 00 00 05 19 00 00 00 00 00 00 00", two), two + 1);
  // From "zz 21" only 21 goes out: the part that is not hex is skipped and leaves no zero byte in
  // its place.
  EXPECT_GT(Find(recs, "08 00 00 00 05 21 00 00 00 00 00 00 00", two), two);

  // Both channels are counted, so a refused request that went out on the wrong channel would be
  // noticed too.
  const size_t before = gw->Records(0).size() + gw->Records(1).size();
  std::string many;
  // 130 * 8 = 1040 bytes would need 130 records. The JSON itself is valid and only about 3 KB
  // long, so the refusal concerns the number of frames and comes with 500, not 400.
  for (int k = 0; k < 130 * 8; ++k) many += "01 ";
  r = HttpDo("POST", port, "/smart/frames/send", "{\"address\":5,\"frames\":\"" + many + "\"}");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, kBadBody);
  r = HttpDo("POST", port, "/smart/frames/send", "{\"address\":77,\"frames\":\"01\"}");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, Refused("星澜台 地址77 的设备未注册 "));
  // Gives a record sent by mistake time to arrive; without the pause the count could match simply
  // because it was read too early.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(gw->Records(0).size() + gw->Records(1).size(), before);
}

TEST_F(Rest, AWholeShopPushHoldsTheSyncModeForItsDuration) {
  auto p = Start();
  ASSERT_TRUE(gw);
  // The future of std::async waits in its destructor, so a failed assertion below still lets the
  // push finish. It is declared after p and is therefore destroyed first, while the service is
  // still running.
  auto push = std::async(std::launch::async, [&] {
    return HttpDo("POST", port, "/data/sync", "{\"address\":0,\"dataType\":0}");
  });
  // The music control refuses address 0 by itself; while the push runs the guard answers first.
  bool held = false;
  for (int k = 0; k < 300 && !held; ++k) {
    // The music control with address 0 is a harmless probe: it is refused either way and only the
    // text tells whether the hold is on. The pause between tries is 5 ms, so the push must last
    // long enough for one try to fall inside it.
    held = HttpDo("POST", port, "/smart/music/ctl", "{\"address\":0}").body == Refused("当前处于同步模式 通讯终止");
    if (!held) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(held);
  // Taken before the refused send and compared again after the push has ended, so a frame that was
  // queued rather than refused would show up as well.
  const int sent = Count(1, "01 02 03");
  auto guarded = HttpDo("POST", port, "/smart/frames/send", "{\"address\":5,\"frames\":\"01 02 03\"}");
  EXPECT_EQ(guarded.status, 500);
  EXPECT_EQ(guarded.body, Refused("当前处于同步模式 通讯终止"));
  // A second whole-shop push is refused at once; it neither waits for the first one nor joins it.
  auto second = HttpDo("POST", port, "/data/sync", "{\"address\":0,\"dataType\":4}");
  EXPECT_EQ(second.body, Refused("当前处于同步模式 通讯终止"));
  // Routes that send nothing to the terminals are not held; the version still answers during the
  // push.
  EXPECT_EQ(HttpDo("GET", port, "/version").status, 200);

  auto done = push.get();
  EXPECT_EQ(done.status, 200);
  EXPECT_EQ(done.body, Ok("\"同步数据完成：所有设备\""));
  // The route's own refusal is back, which shows that the hold was released when the push ended.
  EXPECT_EQ(HttpDo("POST", port, "/smart/music/ctl", "{\"address\":0}").body, Refused("地址必须制定具体设备"));
  EXPECT_EQ(Count(1, "01 02 03"), sent);

  // A push to one terminal holds only that terminal.
  auto one = HttpDo("POST", port, "/data/sync", "{\"address\":5,\"dataType\":99}");
  EXPECT_EQ(one.body, Ok("\"同步数据完成：设备5\""));
}

TEST_F(Rest, CanConfigWithBaudRateSyncSavesPushesAndWaits) {
  auto p = Start();
  ASSERT_TRUE(gw);
  const auto t0 = std::chrono::steady_clock::now();
  auto r = HttpDo("POST", port, "/can-config?synBaudrate=yes",
                  "{\"accCode\":\"00000000\",\"accMask\":\"FFFFFFFF\",\"baudrate\":50,\"frameDelay\":5}");
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, Ok("null"));
  // The reply to a save with synBaudrate=yes is held back for at least a second after the request,
  // so a caller sees null only once the wait is over.
  EXPECT_GE(took, 1s);
  EXPECT_EQ(cloud.Count("POST", "/api/k7/can-config/save"), 1);
  // The last byte is the baud rate in hex: 50 is 32. The record must appear on both channels,
  // because terminals on either one have to follow the change.
  EXPECT_GE(Count(0, "24 04 01 32"), 1);
  EXPECT_GE(Count(1, "24 04 01 32"), 1);
  // The fields left out of the request (filter, mode, frameType, frameFormat) read back as 0.
  auto got = HttpDo("GET", port, "/can-config/get");
  EXPECT_EQ(got.body, Ok("{\"accCode\":\"00000000\",\"accMask\":\"FFFFFFFF\",\"filter\":0,\"baudrate\":50,\"mode\":0,"
                         "\"frameType\":0,\"frameFormat\":0,\"frameDelay\":5}"));
  // Without "yes" only the save.
  r = HttpDo("POST", port, "/can-config?synBaudrate=no",
             "{\"accCode\":\"00000000\",\"accMask\":\"FFFFFFFF\",\"baudrate\":100,\"frameDelay\":5}");
  EXPECT_EQ(r.body, Ok("null"));
  // The second request uses 100, hex 64, so that the records of the first push, which end in 32,
  // cannot be mistaken for a new one.
  EXPECT_EQ(Count(0, "24 04 01 64"), 0);
}

TEST_F(Rest, BadInputsGetTheirReplies) {
  auto p = Start();
  struct Case {
    std::string method, target, body;
    int status;
    std::string reply;
  };
  // 70 KiB of spaces inside a well-formed body: the size alone makes the route answer 400. The
  // nested rows below stay smaller, at 60 KiB, so that their depth is what gets refused.
  const std::string big(70 * 1024, ' ');
  // Status 400 means that the body could not be read into the route's fields: broken or empty
  // JSON, a string where a number belongs, address 300. Status 500 means that it was read and a
  // value was then refused. Lengths and ranges have rows on either side, such as switch index 0
  // and 10 around 1-9. Texts are compared exactly, so the 404 of the picture route differs from
  // the others by its final newline.
  const std::vector<Case> cases = {
      {"POST", "/smart/frames/send", "{", 400, kBadBody},
      {"POST", "/smart/frames/send", "", 400, kBadBody},
      {"POST", "/smart/frames/send", "{\"address\":\"5\"}", 400, kBadBody},
      {"POST", "/smart/frames/send", "{\"address\":300}", 400, kBadBody},
      {"POST", "/smart/frames/send", "{\"address\":5,\"frames\":\"" + big + "\"}", 400, kBadBody},
      {"POST", "/can-config", "{\"accCode\":\"1234567\",\"accMask\":\"FFFFFFFF\",\"baudrate\":50}", 500,
       Refused("参数不正确")},
      {"POST", "/can-config", "{\"accMask\":\"FFFFFFFF\",\"baudrate\":50,\"frameDelay\":5}", 500, Refused("参数不正确")},
      {"POST", "/can-config", "{\"accCode\":\"00000000\",\"accMask\":\"FFFFFFFF\",\"baudrate\":5}", 500,
       Refused("参数不正确")},
      {"POST", "/can-config", "{\"accCode\":\"00000000\",\"accMask\":\"FFFFFFFF\",\"baudrate\":50,\"filter\":3,"
                              "\"frameDelay\":5}", 500, Failed("检测参数存在错误！")},
      {"POST", "/can-config", "{\"accCode\":\"00000000\",\"accMask\":\"FFFFFFFF\",\"baudrate\":50}", 500,
       Failed("检测参数存在错误！")},
      {"POST", "/do-update", "{\"updateVer\":\"3.6.2.93\",\"updateUrl\":\"\"}", 500, Refused("参数不正确")},
      {"POST", "/do-update", "{\"updateVer\":\"3.6.2.92\",\"updateUrl\":\"http://127.0.0.1:1/x\"}", 500,
       Refused("执行升级出错")},
      {"POST", "/do-update", "{\"updateVer\":\"3.6.2.93\",\"updateUrl\":\"file:///etc/passwd\"}", 500,
       Refused("执行升级出错")},
      {"POST", "/smart/config/sync", "{\"address\":0,\"type\":14}", 500, Refused("命令错误 目前仅支持 0-13")},
      {"POST", "/smart/parameter/setup", "{\"address\":1,\"type\":9,\"value\":\"1\"}", 500,
       Refused("参数配型错误（0-7）")},
      {"POST", "/smart/parameter/setup", "{\"address\":1,\"type\":8,\"value\":\"3\"}", 500,
       Refused("屏保模式值错误（0-2）")},
      {"POST", "/smart/parameter/setup", "{\"address\":1,\"type\":2,\"value\":\"x\"}", 500,
       Refused("值错误（传入int值）")},
      {"POST", "/smart/music/ctl", "{\"address\":0,\"cmd\":1,\"value\":1}", 500, Refused("地址必须制定具体设备")},
      {"GET", "/smart/status/refresh?address=x", "", 500, Refused("地址错误")},
      {"GET", "/smart/modules/refresh?address=", "", 500, Refused("地址错误")},
      {"GET", "/smart/config-data/abc/read", "", 500, Failed("strconv.Atoi: parsing \\\"abc\\\": invalid syntax")},
      {"GET", "/api/GateService/SwipeCard?method=Foo", "", 404, "{\"code\":404,\"data\":null,\"msg\":\"ok\"}"},
      {"GET", "/api/GateService/SwipeCard?method=GetStatus", "", 200, Ok("null")},
      {"POST", "/room-state/lamp-color-config",
       "{\"freeColor1\":\"FF000\",\"freeColor2\":\"0000FF\",\"usingColor1\":\"0000FF\",\"usingColor2\":\"0000FF\","
       "\"cleanColor1\":\"008000\",\"cleanColor2\":\"008000\",\"callColor1\":\"0000FF\",\"callColor2\":\"FF0000\"}",
       500, Refused("参数不正确")},
      {"POST", "/room-state/lamp-color-config",  // two characters, six bytes
       "{\"freeColor1\":\"红绿\",\"freeColor2\":\"0000FF\",\"usingColor1\":\"0000FF\",\"usingColor2\":\"0000FF\","
       "\"cleanColor1\":\"008000\",\"cleanColor2\":\"008000\",\"callColor1\":\"0000FF\",\"callColor2\":\"FF0000\"}",
       500, Refused("参数不正确")},
      {"POST", "/can-config", "{\"accCode\":\"0000红\",\"accMask\":\"FFFFFFFF\",\"baudrate\":50}", 500,
       Refused("参数不正确")},
      {"POST", "/room-state/lamp-color-config", "{}", 500, Refused("参数不正确")},
      {"POST", "/room-state/center-console-config",
       "{\"special1StartTime\":\"25:00:00\",\"special1EndTime\":\"17:30:00\",\"special2StartTime\":\"17:31:00\","
       "\"special2EndTime\":\"04:30:00\"}", 500, Refused("参数不正确")},
      {"POST", "/smart/door-card/switch-reset", "{\"address\":1,\"switchIndex\":0}", 500,
       Refused("无效的开关索引 仅支持 1-9")},
      {"POST", "/smart/door-card/switch-reset", "{\"address\":1,\"switchIndex\":10}", 500,
       Refused("无效的开关索引 仅支持 1-9")},
      {"POST", "/smart/peripheral-config", "[1]", 400, kBadBody},
      // Nested past 64 levels: refused while parsing, on every JSON route family.
      {"POST", "/smart/frames/send", std::string(60 * 1024, '['), 400, kBadBody},
      {"POST", "/smart/human-config", "{\"Smarts\":" + std::string(65, '[') + std::string(65, ']') + "}", 400,
       kBadBody},
      {"POST", "/api/face/face", std::string(3'800'000, '['), 400, "\"\""},
      {"POST", "/api/face/face", "{\"Data\":" + std::string(70, '[') + std::string(70, ']') + "}", 400, "\"\""},
      {"GET", "/version/", "", 404, "404 page not found"},
      {"DELETE", "/version", "", 404, "404 page not found"},
      {"GET", "/upload/img/", "", 404, "404 page not found\n"},
  };
  // One process takes all rows in turn, so a row that upset the service would also make the rows
  // after it fail.
  for (const auto& c : cases) {
    auto r = HttpDo(c.method, port, c.target, c.body);
    // The message shows only the first 80 bytes of the body, since one row sends 3.8 million.
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << c.body.substr(0, 80);
    EXPECT_EQ(r.body, c.reply) << c.method << " " << c.target << " " << c.body.substr(0, 80);
  }
  EXPECT_EQ(HttpDo("GET", port, "/version").status, 200);  // still serving
}

// Port means every interface: IPv6 and IPv4 alike where the machine has IPv6; the console
// listens on the same addresses at BrowserPort.
TEST_F(Rest, ListensOnIPv6AndIPv4) {
  if (!platform::DualStackByDefault()) GTEST_SKIP() << "no dual-stack IPv6 on this machine";
  auto p = Start();
  for (const char* host : {"::1", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    // The host argument picks the address family: the same port number is dialled over ::1 and
    // over 127.0.0.1.
    EXPECT_EQ(HttpDo("GET", port, "/version", "", {}, host).body, Ok("\"3.6.2.92\""));
    EXPECT_EQ(HttpDo("GET", browser, "/", "", {}, host).status, 200);
  }
}

TEST_F(Rest, FacePicturesAreServedWithoutListings) {
  // The folder static/img under the working directory is what the route /upload/img/ serves.
  dir.WriteFile("static/img/a.jpg", "JPEGDATA");
  auto p = Start();
  auto r = HttpDo("GET", port, "/upload/img/a.jpg");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "JPEGDATA");
  // config.json exists one step outside the picture folder's route; neither the plain nor the
  // percent-encoded form of the parent step may lead to a file.
  EXPECT_EQ(HttpDo("GET", port, "/upload/img/../config.json").status, 404);
  EXPECT_EQ(HttpDo("GET", port, "/upload/img/%2e%2e/config.json").status, 404);
  auto index = HttpDo("GET", port, "/upload/img/index.html?x=1");  // no redirect out of the folder
  EXPECT_EQ(index.status, 404);
  EXPECT_EQ(index.Header("Location"), "");
}

TEST_F(Rest, TheDocumentIsServedInTestModeOnly) {
  dir.WriteFile("icon.ico", "icon");
  // Launched directly and without -debug, the switch for test mode, under which the first test
  // does get the document.
  Process p({testkit::BuiltProgram("vodaderav/vodaderav")}, dir.Path().string(), {"TMPDIR=" + tmp.string()});
  // Status 0 stands for no reply at all, so the loop ends at the first answer of any kind; the
  // line after it then demands 200.
  for (int k = 0; k < 1000 && HttpDo("GET", port, "/version").status == 0; ++k) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(HttpDo("GET", port, "/version").status, 200);
  auto r = HttpDo("GET", port, "/docs/index.html");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found");
  p.Signal(SIGTERM);
  p.Wait();
}

TEST_F(Rest, TheDataUploadAnswersTheFirstFailedDownload) {
  auto p = Start();
  // The good answer is kept and compared again at the end, after every failure has been played.
  auto ok = HttpDo("POST", port, "/data/upload", R"({"dataType":0})");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, Ok("\"更新数据完成\""));
  // One download fails once in each row: the lists, the sounds, the hardware service's
  // refusal and undecodable reply, the room QR codes.
  const auto hardware = [](const std::string& code, const std::string& data) {
    // The hardware service wraps its result twice: the outer envelope says 200 here in each case,
    // and the inner resultCode or the data carries the failure. A check of the outer code alone
    // would miss it.
    return fakecloud::Reply{200, fakecloud::EnvelopeText(200, R"({"resultCode":")" + code + R"(","resultData":)" + data + "}")};
  };
  struct Row {
    const char* path;
    fakecloud::Reply reply;
    std::string prefix;  // of the answer's text
    std::string inside;  // also in the answer's text
  };
  // The prefixes are compared with the raw JSON reply, which is why the quotes in the tsc-mode row
  // are written with their backslashes.
  const Row rows[] = {
      {"/api/k7/call/get", {200, fakecloud::EnvelopeText(500, "null", "呼叫列表不可用")}, "更新基础数据 Call 出现异常：", "呼叫列表不可用"},
      {"/api/k7/sound/get", {200, fakecloud::EnvelopeText(500, "null", "声音列表不可用")}, "更新基础数据 Sound 出现异常：", "声音列表不可用"},
      {"/api/k7/bluetooth-module-config", hardware("500", R"("蓝牙配置不可用")"), "获取远端蓝牙音箱 出现异常：蓝牙配置不可用", ""},
      {"/api/k7/tsc-mode", hardware("200", R"("not a list")"), "获取远端情景模式[\\\"not a list\\\"] 转换发生错误： ", ""},
      {"/api/room_code/k7/12/S1", {502, "bad gateway"}, "更新基础数据  RoomQrCode  出现异常：", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    // The failure is used up by one request. The upload must therefore report it rather than fetch
    // again, and the next row starts with a cloud that answers properly.
    cloud.Fail("GET", row.path, row.reply, 1);
    auto failed = HttpDo("POST", port, "/data/upload", R"({"dataType":0})");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body.rfind("{\"code\":500,\"data\":\"" + row.prefix, 0), 0u) << failed.body;
    EXPECT_NE(failed.body.find(row.inside), std::string::npos) << failed.body;
    // The failure text travels in data while msg stays "ok", so a client has to look at the code.
    EXPECT_NE(failed.body.find("\"msg\":\"ok\"}"), std::string::npos) << failed.body;
  }
  EXPECT_EQ(HttpDo("POST", port, "/data/upload", R"({"dataType":0})").body, ok.body);  // the cloud answers again
}

// Terminals that answer the presence probe are listed online; the refresh probes again.
TEST_F(Rest, TerminalsThatAnswerTheProbeAreListedOnline) {
  auto p = Start();
  // Each call asks the service afresh and gives a map from the terminal's address, as text, to 1
  // for online or 0 for offline.
  const auto states = [&] { return TerminalStates(port); };
  const std::map<std::string, int> offline{{"1", 0}, {"2", 0}, {"3", 0}, {"4", 0}, {"5", 0}};
  EXPECT_EQ(states(), offline);  // the start-up probes went unanswered

  // Must come before the refresh: the simulator has to be answering when the new probes go out.
  gw->AnswerPresence(true);
  EXPECT_EQ(HttpDo("GET", port, "/smart/status/refresh?address=0").status, 200);
  const std::map<std::string, int> online{{"1", 1}, {"2", 1}, {"3", 1}, {"4", 1}, {"5", 1}};
  auto seen = states();
  // The refresh can reply before all terminals have answered their probes, so the list is read
  // again every 20 ms, up to 500 times, until all five are online.
  for (int k = 0; k < 500 && seen != online; ++k) {
    std::this_thread::sleep_for(20ms);
    seen = states();
  }
  EXPECT_EQ(seen, online);
  // At least two: one probe from start-up, which went unanswered, and one from the refresh.
  EXPECT_GE(Count(1, "20 04 00 03"), 2);  // terminal 5 is probed again on its own channel
}

}  // namespace
