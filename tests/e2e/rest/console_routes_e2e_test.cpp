// The REST routes of the firmware uploads, the peripheral settings, the centre console and
// the call-bell registration over the real binary: the bytes on the bus and the bad-input
// table.
#include <functional>
#include <future>

#include "tests/e2e/rest/rest_service.h"
#include "vodaderav/send/firmware.h"

using namespace vdr;
using namespace vdr::resttest;
using testkit::HttpDo;
using testkit::MultipartForm;

namespace {

// Drives the service through its HTTP port and judges it by two things: the reply body and the CAN
// records the simulated gateway collected. The tests start the binary, insist on a gateway, and
// then compare records taken after a baseline with frames built by the helpers below, or show that
// the record count has not moved. Traffic reaches the gateway on its own schedule, so positive
// checks poll or wait, and negative ones allow a short pause before counting. Terminals 1 and 2
// are watched on channel 0 and terminal 5 on channel 1.
class Console : public RestService {};

// The refusal text while a firmware transfer holds the guard. It serves both as the sign that a
// transfer is running and as the expected answer to the upload that loses the race.
const std::string kUpgrading = "当前处于升级模式 通讯终止";

// The content depends on n alone, so a test can upload Image(n) and later rebuild the same bytes
// for the expected frames. The values run 3, 10, 17 and so on, and since 7 is odd, a run of 256
// bytes holds each byte value once, zero and 0xFF included.
std::string Image(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return s;
}

// A record starts with five bytes of head: byte 0 holds the frame flags and length, byte 4 the
// terminal address. What follows is the data, so a record must have at least five bytes for this
// range to be valid.
std::string DataHex(const gatewaysim::Record& r) { return gatewaysim::Hex(gatewaysim::Bytes(r.begin() + 5, r.end())); }

// The main-firmware transfer of `image` to one terminal with no pauses: begin frame with
// the block count, the blocks, the end frame.
std::vector<std::string> MainFirmwareFrames(const std::string& image) {
  const std::vector<uint8_t> bytes(image.begin(), image.end());
  // The block size is 1,024 bytes with a part block counted whole: 1,024 bytes give 1 block, 2,048
  // give 2 and 2,500 give 3.
  const std::size_t blocks = send::FirmwareBlockCount(bytes.size());
  std::vector<std::string> out;
  char begin[32];
  // The count goes high byte first, so three blocks give "55 05 00 00 03 00 00 00". Eight hex
  // pairs and seven spaces take 23 characters, which with the closing NUL fit the buffer.
  std::snprintf(begin, sizeof begin, "55 05 00 %02X %02X 00 00 00", static_cast<unsigned>(blocks >> 8),
                static_cast<unsigned>(blocks & 0xFF));
  out.push_back(begin);
  // The frames of a block come from the send module's own builder, while the begin and end frames
  // are spelt out by hand. What a comparison with this list proves is the framing, the order and
  // the completeness of the transfer; the layout inside a block is taken from that builder.
  for (std::size_t b = 0; b < blocks; ++b)
    for (const auto& f : send::BuildFirmwareBlock(send::kFirmwareMain, bytes, b, 0))
      out.push_back(gatewaysim::Hex(gatewaysim::Bytes(f.begin(), f.end())));
  out.push_back("55 03 01 00 00 00 00 00");
  return out;
}


// A JSON list of n entries made by `entry` from 1 to n.
std::string List(int n, const std::function<std::string(int)>& entry) {
  // The comma goes before an entry, not after it, so the last one leaves no trailing comma that
  // would make the JSON invalid. With n = 0 the result is "[]".
  std::string out = "[";
  for (int i = 1; i <= n; ++i) out += (i > 1 ? "," : "") + entry(i);
  return out + "]";
}

// Body and headers must come from the same form: a multipart body can be split only at the
// boundary its Content-Type names.
testkit::HttpReply Upload(int port, const std::string& path, const MultipartForm& f) {
  return HttpDo("POST", port, path, f.Body(), f.Headers());
}


TEST_F(Console, MainFirmwareUploadTransfersTheImageAndShutsTheGuardMeanwhile) {
  auto p = Start();
  ASSERT_TRUE(gw);
  const std::string image = Image(2500);  // three blocks
  // Where the start-up traffic ends in the channel's record list. The comparison below begins
  // here, so frames recorded earlier don't count as part of the transfer.
  const std::size_t from = gw->Records(1).size();
  MultipartForm f;
  // An index without its channel number: the terminal's own channel.
  f.Field("address", "5").Field("wait", "0").Field("delay", "150").Field("index", "0").File("file", "fw.bin", image);
  // The launch policy matters: a deferred task would not run before get(), and the probes below
  // would never meet a transfer. The lambda holds the form by reference, so the form has to
  // outlive the future.
  auto upload = std::async(std::launch::async, [&] { return Upload(port, "/smart/firmware/upgrade", f); });
  // An empty batch is refused after the guard, so a passing probe changes nothing.
  bool shut = false;
  // Up to 400 probes with 5 ms between them give the upload at least two seconds to take the
  // guard. The delay of 150 in the form stretches the transfer so that a probe can land inside it.
  for (int k = 0; k < 400 && !shut; ++k) {
    shut = HttpDo("POST", port, "/fog-glass/batch", "[]").body == Refused(kUpgrading);
    if (!shut) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(shut);
  auto done = upload.get();
  EXPECT_EQ(done.status, 200);
  EXPECT_EQ(done.body, Ok("\"设备5 进入升级模式，升级完将自动重启\""));
  // The same probe now gets past the guard and fails on its empty list instead, which shows that
  // the guard is open again by the time the upload has been answered.
  EXPECT_EQ(HttpDo("POST", port, "/fog-glass/batch", "[]").body, Refused("保存信息不能为空"));

  std::vector<std::string> sent;
  const auto records = gw->Records(1);
  for (std::size_t i = from; i < records.size(); ++i)
    if (records[i][4] == 5) sent.push_back(DataHex(records[i]));
  // The lists must be equal from end to end, so a lost, repeated or reordered frame fails here,
  // and so does any other frame to terminal 5 on this channel in the meantime.
  EXPECT_EQ(sent, MainFirmwareFrames(image));
  // The log gives the size in whole kilobytes, rounded up: 2,500 bytes are about 2.4 and show as
  // 3.
  EXPECT_TRUE(p->WaitForOutput("设备:5 接收到固件文件 文件大小:3 kb", 5s)) << p->Stdout();
}

// The adapter settings as saved by the console are read for every frame: the firmware goes
// as extended remote frames 20 ms apart, and the next message takes the settings saved after.
TEST_F(Console, FirmwareGoesOnTheSavedCanSettingsAndTheNextFrameTakesAChange) {
  auto p = Start();
  ASSERT_TRUE(gw);
  QuietRecords();  // the start-up traffic went out on the settings of before
  // The fields both saves share. The two requests then differ in frame type, format and delay
  // alone, so a change on the bus can be put down to those.
  const std::string codes = "\"accCode\":\"00000000\",\"accMask\":\"FFFFFFFF\",\"baudrate\":50";
  auto saved = HttpDo("POST", port, "/can-config", "{" + codes + ",\"frameType\":1,\"frameFormat\":1,\"frameDelay\":20}");
  ASSERT_EQ(saved.body, Ok("null"));
  MultipartForm f;
  f.Field("address", "5").Field("wait", "0").Field("delay", "0").File("file", "fw.bin", Image(1024));
  EXPECT_EQ(Upload(port, "/smart/firmware/upgrade", f).body, Ok("\"设备5 进入升级模式，升级完将自动重启\""));
  // Every frame since the save, with the time it arrived.
  std::vector<std::string> sent;
  std::vector<std::chrono::steady_clock::time_point> at;
  // Messages are read here instead of plain records because they also carry arrival times. Within
  // a message, records[i] and arrivals[i] belong together, and pushing to both lists in one step
  // keeps them parallel.
  for (const auto& m : gw->Messages()) {
    if (m.channel != 1 || m.address != 5) continue;
    for (std::size_t i = 0; i < m.records.size(); ++i) {
      // 0xC8 is 0x80 for extended, 0x40 for remote and 8 for the length. Frames of any other kind
      // are skipped, so a firmware frame sent on the old settings would be missing from the
      // comparison below.
      if (m.records[i][0] != 0xC8) continue;  // extended, remote, eight bytes
      sent.push_back(DataHex(m.records[i]));
      at.push_back(m.arrivals[i]);
    }
  }
  EXPECT_EQ(sent, MainFirmwareFrames(Image(1024)));
  ASSERT_EQ(at.size(), 131u);  // begin frame, one block of 129, end frame
  // 130 pauses of 20 ms lie between the first frame and the last (a lower bound: the
  // network may only delay the first).
  EXPECT_GE(at.back() - at.front(), 130 * 20ms - 50ms);

  saved = HttpDo("POST", port, "/can-config", "{" + codes + ",\"frameType\":0,\"frameFormat\":0,\"frameDelay\":5}");
  ASSERT_EQ(saved.body, Ok("null"));
  // Taken after the save and before the send, so the search below sees records that arrived under
  // the new settings.
  const std::size_t after = gw->Records(1).size();
  ASSERT_EQ(HttpDo("POST", port, "/smart/frames/send", "{\"address\":5,\"frames\":\"01 02 03\"}").body,
            Ok("\"发送成功\""));
  std::vector<gatewaysim::Record> next;
  // Polls for up to five seconds, as the reply may come before the frame reaches the gateway. Each
  // round scans again from the same start, which adds no duplicates because the loop goes on only
  // while nothing has been found. The three bytes sent are looked for padded with zeros to eight.
  for (int k = 0; k < 500 && next.empty(); ++k) {
    std::this_thread::sleep_for(10ms);
    const auto records = gw->Records(1);
    for (std::size_t i = after; i < records.size(); ++i)
      if (DataHex(records[i]) == "01 02 03 00 00 00 00 00") next.push_back(records[i]);
  }
  ASSERT_EQ(next.size(), 1u);
  // With neither 0x80 nor 0x40 set, what remains is the length, 8.
  EXPECT_EQ(next[0][0], 0x08);  // standard data frame again
}

TEST_F(Console, TwoUploadsAtOnceTransferOnce) {
  auto p = Start();
  ASSERT_TRUE(gw);
  MultipartForm f;
  // Two blocks and a delay of 100 keep the first transfer running long enough for the other
  // request to arrive during it.
  f.Field("address", "5").Field("wait", "0").Field("delay", "100").File("file", "fw.bin", Image(2048));
  auto a = std::async(std::launch::async, [&] { return Upload(port, "/smart/firmware/upgrade", f); });
  auto b = std::async(std::launch::async, [&] { return Upload(port, "/smart/firmware/upgrade", f); });
  std::vector<std::string> bodies = {a.get().body, b.get().body};
  // Either request may win, so the replies are sorted and compared as a pair. The expected list
  // has to stand in the same byte order.
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (std::vector<std::string>{Ok("\"设备5 进入升级模式，升级完将自动重启\""), Refused(kUpgrading)}));
  int begins = 0;
  // Counts the begin frame of a two-block image, as 2,048 bytes make 2 blocks. A single one shows
  // that the refused upload did not even start a transfer.
  for (const auto& r : gw->Records(1)) begins += DataHex(r) == "55 05 00 00 02 00 00 00";
  EXPECT_EQ(begins, 1);
}

TEST_F(Console, BadInputIsAnsweredBeforeAnythingIsSent) {
  auto p = Start();
  ASSERT_TRUE(gw);
  // One request with its exact answer. An empty content_type means the request is made without
  // naming one.
  struct Case {
    std::string method, path, body, content_type;
    int status;
    std::string want;
  };
  // Builds a form from the given fields, with or without a 100-byte file, so that a row can leave
  // out or spoil one part and keep the rest valid.
  auto form = [](std::vector<std::pair<std::string, std::string>> values, bool file) {
    MultipartForm f;
    for (auto& [k, v] : values) f.Field(k, v);
    if (file) f.File("file", "x.bin", Image(100));
    return f;
  };
  // Taken from an empty form and used with bodies built by other forms. That works only as long as
  // all MultipartForm objects use the same boundary.
  const std::string kForm = MultipartForm().ContentType();
  // The rows run in order against one service, and some rely on earlier ones: scene 15 is saved,
  // listed, deleted and then found missing. The closing read of the CAN settings shows that the
  // refused saves changed nothing. Limits are tried one step over (61 seconds, 1001 ms, scene 16,
  // 17 scenes, 256 settings) and at the largest 32-bit or 64-bit value, where a check that narrows
  // or adds first would wrap round and let the number through.
  const std::vector<Case> cases = {
      {"POST", "/smart/firmware/upgrade", form({{"address", "5"}, {"wait", "0"}, {"delay", "0"}}, false).Body(), kForm,
       500, Refused("文件错误")},
      {"POST", "/smart/firmware/upgrade", form({{"address", "5"}, {"wait", "0"}}, true).Body(), kForm, 500,
       Refused("参数错误")},
      {"POST", "/smart/firmware/upgrade", form({{"address", "300"}, {"wait", "0"}, {"delay", "0"}}, true).Body(),
       kForm, 500, Refused("设备地址300 只支持数字")},
      {"POST", "/smart/firmware/upgrade", form({{"address", "5"}, {"wait", "-1"}, {"delay", "0"}}, true).Body(),
       kForm, 500, Refused("升级准备-1秒 只支持数字")},
      {"POST", "/smart/firmware/upgrade",
       form({{"address", "5"}, {"wait", "0"}, {"delay", "0"}, {"index", "0"}, {"canNum", "x"}}, true).Body(), kForm,
       500, Refused("can通道x 只支持数字")},
      {"POST", "/smart/module/firmware/update", form({{"address", "5"}, {"moduleType", "9"}, {"delay", "0"}}, true).Body(),
       kForm, 500, Refused("模块类型9  目前仅支持1-8 数字")},
      {"POST", "/smart/module/firmware/upgradeV2",
       form({{"address", "5"}, {"moduleAddress", "a"}, {"delay", "0"}}, true).Body(), kForm, 500,
       Refused("模块类型a 只支持数字")},
      {"POST", "/smart/module/firmware/start-upgrade", form({{"address", "5"}, {"moduleType", "x"}}, false).Body(),
       kForm, 500, Refused("模块类型x  目前仅支持1-8 数字")},
      {"POST", "/smart/module/firmware/upgrade", form({{"address", "5"}}, false).Body(), kForm, 500,
       Refused("参数错误")},
      {"POST", "/smart/module/firmware/upgrade?address=77&moduleType=2", "", "", 500,
       Refused("星澜台 地址77 的设备未注册 ")},
      {"DELETE", "/fog-glass/del/abc", "", "", 500, Failed("地址错误")},
      {"DELETE", "/irc-code/del/7", "", "", 500, Failed("红外配置的设备:7 不存在！")},
      {"PUT", "/bluetooth-module/bind/3", "", "", 500, Failed("蓝牙音箱配置的设备:3 不存在！")},
      {"POST", "/bluetooth-module", R"({"address":1,"enable":true,"mac":"11:22:33:44:55"})", "", 500,
       Refused("mac地址格式无效：11:22:33:44:55")},
      {"POST", "/bluetooth-module", R"({"address":1,"enable":true,"mac":"11:22:33:44:55:GG"})", "", 500,
       Refused("错误的mac地址：11:22:33:44:55:GG")},
      {"POST", "/fog-glass/batch", "[]", "", 500, Refused("保存信息不能为空")},
      {"POST", "/irc-code/batch", "[]", "", 500, Refused("保存信息不能为空")},
      {"POST", "/irc-code/batch", "{}", "", 400, Refused("请检查参数")},
      {"POST", "/center-console/model/switch", R"({"address":0,"index":16})", "", 500,
       Failed("情景模式索引错误仅支持 0-15")},
      {"DELETE", "/center-console/model/16", "", "", 500, Failed("错误的索引：目前仅支持0-15")},
      {"DELETE", "/center-console/model/x", "", "", 500, Failed("strconv.Atoi: parsing \\\"x\\\": invalid syntax")},
      {"POST", "/center-console/model/template", R"({"index":1,"name":"  "})", "", 500, Refused("参数不正确")},
      {"POST", "/center-console/model/sort", "[]", "", 500, Refused("参数不正确")},
      {"POST", "/center-console/edit-template",
       R"({"curtain1":"a","curtain2":"a","brightOne":"a","brightTwo":"a","brightThree":"a","brightFour":"a",)"
       R"("topLamp":"a","led":"a","spotlight":"a","tableLamp":"a","sofa":"a","tv":"a","bathRoom":"a","fan":""})",
       "", 500, Failed("检测参数存在错误！")},
      {"GET", "/center-console/model/3/template", "", "", 500, Failed("情景模式 3索引不存在")},
      {"POST", "/rcc-call/reg-model", R"({"registerType":2,"isRegisterModel":true,"receiveAddress":2})", "", 500,
       Refused("参数不正确")},
      {"POST", "/rcc-call", R"({"lingID":"A1B2C3"})", "", 500, Refused("参数不正确")},
      {"DELETE", "/rcc-call/del/ZZZZZZ", "", "", 500, Failed("呼叫铃ID:ZZZZZZ 不存在！")},
      {"PUT", "/rcc-call/reg-info/bind", "", "", 500, Failed("没有可绑定呼叫铃")},
      {"DELETE", "/rcc-call/reg-info", "", "", 200, Ok("\"清除成功\"")},
      {"GET", "/qel-service/cabinet-lock/check?cabinetCardID=", "", "", 500, Refused("参数不正确")},
      {"GET", "/qel-service/cabinet-lock/check?cabinetCardID=L999", "", "", 200, Declined("无效手牌")},
      {"GET", "/qel-service/client/ack?clientId=c1", "", "", 500, Refused("参数不正确")},
      // The firmware pauses are bounded by what an upgrade needs.
      {"POST", "/smart/firmware/upgrade", form({{"address", "5"}, {"wait", "61"}, {"delay", "0"}}, true).Body(),
       kForm, 500, Refused("升级准备61秒 只支持数字")},
      {"POST", "/smart/firmware/upgrade",
       form({{"address", "5"}, {"wait", "2147483647"}, {"delay", "0"}}, true).Body(), kForm, 500,
       Refused("升级准备2147483647秒 只支持数字")},
      {"POST", "/smart/firmware/upgrade", form({{"address", "5"}, {"wait", "0"}, {"delay", "1001"}}, true).Body(),
       kForm, 500, Refused("发送延迟1001毫秒 只支持数字")},
      {"POST", "/smart/module/firmware/update",
       form({{"address", "5"}, {"moduleType", "2"}, {"delay", "2147483647"}}, true).Body(), kForm, 500,
       Refused("发送延迟2147483647毫秒 只支持数字")},
      // A batch holds at most one setting per terminal address, a sort at most the 16 scenes.
      {"POST", "/irc-code/batch",
       List(256, [](int i) { return R"({"ircEnable":true,"ircCode":1,"address":)" + std::to_string(i) + "}"; }), "",
       500, Refused("参数不正确")},
      {"POST", "/fog-glass/batch",
       List(256, [](int i) { return R"({"switchIndex":1,"address":)" + std::to_string(i) + "}"; }), "", 500,
       Refused("参数不正确")},
      {"POST", "/center-console/model/sort",
       List(17, [](int i) { return R"({"index":)" + std::to_string(i) + R"(,"name":"s"})"; }), "", 500,
       Refused("参数不正确")},
      // Scenes 0 to 15 only; a new one (-1) needs the index the cloud gives, and the demo
      // cloud gives none.
      {"POST", "/center-console/model/template", R"({"index":16,"name":"a"})", "", 500,
       Failed("错误的索引：目前仅支持0-15")},
      {"POST", "/center-console/model/template", R"({"index":-2,"name":"a"})", "", 500,
       Failed("错误的索引：目前仅支持0-15")},
      {"POST", "/center-console/model/template", R"({"index":9223372036854775807,"name":"a"})", "", 500,
       Failed("错误的索引：目前仅支持0-15")},
      {"POST", "/center-console/model/template", R"({"index":-1,"name":"a"})", "", 500, Failed("服务器访问异常！")},
      {"DELETE", "/center-console/model/13", "", "", 500, Failed("情景模式 13索引不存在")},
      {"POST", "/center-console/model/template", R"({"index":15,"name":"a"})", "", 200, Ok("\"保存成功\"")},
      {"GET", "/center-console/model", "", "", 200, Ok(R"([{"index":15,"name":"a"}])")},
      {"DELETE", "/center-console/model/15", "", "", 200, Ok("\"删除成功\"")},
      {"DELETE", "/center-console/model/15", "", "", 500, Failed("情景模式 15索引不存在")},
      // The pause after every frame is bounded.
      {"POST", "/can-config",
       R"({"accCode":"00000000","accMask":"FFFFFFFF","baudrate":50,"frameDelay":9223372036854775807})", "", 500,
       Failed("检测参数存在错误！")},
      {"POST", "/can-config", R"({"accCode":"00000000","accMask":"FFFFFFFF","baudrate":50,"frameDelay":1001})", "",
       500, Failed("检测参数存在错误！")},
      {"GET", "/can-config/get", "", "", 200,
       Ok(R"({"accCode":"00000000","accMask":"FFFFFFFF","filter":0,"baudrate":50,"mode":0,"frameType":0,)"
          R"("frameFormat":0,"frameDelay":5})")},
  };
  std::this_thread::sleep_for(300ms);
  // The baseline for the whole table, taken after the start-up pause so that late start-up frames
  // are not blamed on a row.
  const std::size_t before = QuietRecords();
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!c.content_type.empty()) headers.emplace_back("Content-Type", c.content_type);
    auto r = HttpDo(c.method, port, c.path, c.body, headers);
    // These are EXPECTs, so one wrong row does not hide the ones after it; the method and path in
    // the message tell the rows apart.
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << r.body;
    EXPECT_EQ(r.body, c.want) << c.method << " " << c.path;
  }
  // Leaves time for a frame sent by one of the last rows to arrive; counting at once could miss
  // it. The count covers the rows that succeed as well, since saving or deleting a scene here
  // sends nothing either.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(AllRecords(), before);
}

TEST_F(Console, AnUploadOverTheCapIsAFileError) {
  auto p = Start();
  ASSERT_TRUE(gw);
  const std::size_t before = QuietRecords();
  // A file just over the largest image the modules take (512 KiB by default) inside a body
  // the route still reads.
  MultipartForm f;
  // 524,289 bytes, one more than the limit, so the size check on the file itself has to refuse it.
  f.Field("address", "5").Field("wait", "0").Field("delay", "0").File("file", "big.bin",
                                                                      std::string(512 * 1024 + 1, 'x'));
  auto r = Upload(port, "/smart/firmware/upgrade", f);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, Refused("文件错误"));
  // A 16 MiB image is answered from its head, before the body is read.
  MultipartForm huge;
  huge.Field("address", "5").Field("wait", "0").Field("delay", "0").File("file", "big.bin",
                                                                         std::string(16 * 1024 * 1024, 'x'));
  // The head announces the full length, but just 4,096 bytes of the body follow. A service that
  // waited for the rest would have nothing to answer, so a reply shows that the decision was made
  // from the announced length.
  const std::string reply = testkit::RawExchange(
      port, "POST /smart/firmware/upgrade HTTP/1.1\r\nHost: x\r\nContent-Type: " + huge.ContentType() +
                "\r\nContent-Length: " + std::to_string(huge.Body().size()) + "\r\n\r\n" +
                huge.Body().substr(0, 4096));
  EXPECT_EQ(reply.rfind("HTTP/1.1 500", 0), 0u) << reply;
  EXPECT_NE(reply.find(Refused("文件错误")), std::string::npos) << reply;
  // Neither oversized upload may put a begin frame on the bus, and the request after this shows
  // that the service still answers.
  EXPECT_EQ(AllRecords(), before);
  EXPECT_EQ(HttpDo("GET", port, "/version").status, 200);
}

TEST_F(Console, CommandsOnTheBus) {
  auto p = Start();
  ASSERT_TRUE(gw);
  // Two infra-red settings: each terminal its enable flag, then its code.
  auto irc = HttpDo("POST", port, "/irc-code/batch",
                    R"([{"ircEnable":true,"ircCode":258,"address":1},{"ircEnable":false,"ircCode":3,"address":2}])");
  EXPECT_EQ(irc.body, Ok("\"保存成功\""));
  // Two terminals with two frames each make four. Waiting for the full number first keeps the list
  // built below from being read half complete.
  EXPECT_EQ(WaitCount(0, "92", 4), 4);
  std::vector<std::string> ircFrames;
  for (const auto& m : gw->Messages())
    if (gatewaysim::Hex(m.data).rfind("92", 0) == 0) ircFrames.push_back(std::to_string(m.address) + ": " + gatewaysim::Hex(m.data));
  // The fifth byte of the first frame is the enable flag, and the second frame ends with the code,
  // high byte first: 258 is 0x0102 and goes out as 01 02. A disabled terminal is still sent its
  // code. The list is in arrival order, so the flag must come before the code and terminal 1
  // before terminal 2.
  EXPECT_EQ(ircFrames, (std::vector<std::string>{"1: 92 05 02 01 01 00 00 00", "1: 92 06 02 02 01 02 00 00",
                                                 "2: 92 05 02 01 00 00 00 00", "2: 92 06 02 02 00 03 00 00"}));

  auto one = HttpDo("POST", port, "/smart/gradient-light/ness/update",
                    R"({"address":5,"type":1,"way":2,"bRight":306,"time":3})");
  EXPECT_EQ(one.body, Ok("\"设置中...\""));
  // The frame carries type 1, way 2, the brightness and time 3. Brightness has one byte, so of 306
  // (0x0132) the low byte 0x32 goes out.
  EXPECT_EQ(WaitCount(1, "9F 06 01 02 32 03 00 00", 1), 1);
  auto four = HttpDo("POST", port, "/smart/gradient-light/ness/update",
                     R"({"address":5,"type":0,"bRightOne":10,"bRightTwo":20,"bRightThree":30,"bRightFour":40,)"
                     R"("timeOne":1,"timeTwo":2,"timeThree":3,"timeFour":4})");
  EXPECT_EQ(four.body, Ok("\"设置中...\""));
  // Only the start is matched. The second byte gives the length of the message, and 0x0B is 11
  // bytes, more than the eight one frame can hold.
  EXPECT_EQ(WaitCount(1, "9F 0B", 1), 1);

  auto scene = HttpDo("POST", port, "/center-console/model/switch", R"({"address":0,"index":15})");
  EXPECT_EQ(scene.body, Ok("\"所有设备中控切换至[情景模式:15] 发送成功\""));
  // Address 0 stands for all terminals, so the command has to appear on both channels. 0F is scene
  // 15. At least one is asked for, as the number of sends is not what matters here.
  EXPECT_GE(WaitCount(0, "80 04 0F FE", 1), 1);
  EXPECT_GE(WaitCount(1, "80 04 0F FE", 1), 1);

  // Registration mode: type 0 with a receiving terminal puts it into address import; type 1 sends nothing.
  auto reg = HttpDo("POST", port, "/rcc-call/reg-model",
                    R"({"registerType":0,"isRegisterModel":true,"receiveAddress":2,"bindAddress":3})");
  EXPECT_EQ(reg.body, Ok("\"设置成功\""));
  EXPECT_EQ(WaitCount(0, "8E 06 FF FE AA 55", 1), 1);
  int imports = 0;
  // The wait above looks at the whole channel; this narrows it to terminal 2. It shows that the
  // import command goes to the receiving terminal and not to terminal 3, which is named for
  // binding.
  for (const auto& m : gw->Messages()) imports += m.address == 2 && gatewaysim::Hex(m.data).rfind("8E 06 FF FE AA 55", 0) == 0;
  EXPECT_EQ(imports, 1);
  // The mode reads back with the values that were posted, so the setting is kept as well as sent.
  EXPECT_EQ(HttpDo("GET", port, "/rcc-call/reg-model").body,
            Ok(R"({"registerType":0,"isRegisterModel":true,"receiveAddress":2,"bindAddress":3})"));
  HttpDo("POST", port, "/rcc-call/reg-model", R"({"registerType":1,"isRegisterModel":true,"receiveAddress":2})");
  std::this_thread::sleep_for(300ms);
  // The count runs from the start of the test, so it still being 1 means the second request added
  // nothing. The pause before it gives an unwanted frame time to show up.
  EXPECT_EQ(Count(0, "8E 06 FF FE AA 55"), 1);
}

}  // namespace
