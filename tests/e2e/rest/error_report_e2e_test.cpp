// Error reports of the real binary: a failure reply that carries an error (a firmware
// upload that fails) becomes one event at the error tracker named by VDR_ERROR_DSN, with
// the four tags and the error text; without a destination nothing is sent, and a tracker
// that never answers does not hold up the replies.
#include <nlohmann/json.hpp>

#include "tests/e2e/rest/rest_service.h"
#include "tools/fakecloud/fakecloud.h"

using namespace vdr;
using namespace vdr::resttest;
using testkit::HttpDo;

namespace {

const std::string kEnvelope = "/api/42/envelope/";
const std::string kEmptyImage = "设备:5 升级文件为空，不发送";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const auto nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl - at));
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return lines;
}

class ErrorReport : public RestService {
 protected:
  void SetUp() override {
    RestService::SetUp();
    ASSERT_TRUE(tracker.Start().ok());
    tracker.SetJSON("POST", kEnvelope, "{}");
  }
  std::string Dsn() const { return "http://0123abcd@127.0.0.1:" + std::to_string(tracker.Port()) + "/42"; }

  // An upload of an empty image to terminal 5: refused by the transfer, with its error.
  testkit::HttpReply FailedUpload() {
    testkit::MultipartForm f;
    f.Field("address", "5").Field("wait", "0").Field("delay", "0").File("file", "fw.bin", "");
    return HttpDo("POST", port, "/smart/firmware/upgrade", f.Body(), f.Headers());
  }
  // Waits (up to 10 s) until the tracker has received n events; gives the count.
  int WaitEvents(int n) const {
    int c = tracker.Count("POST", kEnvelope);
    for (int k = 0; k < 1000 && c < n; ++k) {
      std::this_thread::sleep_for(10ms);
      c = tracker.Count("POST", kEnvelope);
    }
    return c;
  }

  fakecloud::FakeCloud tracker;
};

TEST_F(ErrorReport, AFailedUploadSendsOneEventWithTheFourTagsAndTheError) {
  env.push_back("VDR_ERROR_DSN=" + Dsn());
  auto p = Start();
  EXPECT_EQ(FailedUpload().body, Refused(kEmptyImage));
  ASSERT_EQ(WaitEvents(1), 1);

  const auto sent = tracker.Requests("POST", kEnvelope)[0];
  EXPECT_EQ(sent.Header("Content-Type").value_or(""), "application/x-sentry-envelope");
  EXPECT_EQ(sent.Header("X-Sentry-Auth").value_or(""),
            "Sentry sentry_version=7, sentry_client=vodaderav/3.6.2.92, sentry_key=0123abcd");
  // Three lines: the envelope header, the item header, the event.
  const auto lines = Lines(sent.body);
  ASSERT_EQ(lines.size(), 3u) << sent.body;
  const auto head = nlohmann::json::parse(lines[0]);
  const auto item = nlohmann::json::parse(lines[1]);
  const auto event = nlohmann::json::parse(lines[2]);
  EXPECT_EQ(head["event_id"], event["event_id"]);
  EXPECT_EQ(event["event_id"].get<std::string>().size(), 32u);
  EXPECT_EQ(item["type"], "event");
  EXPECT_EQ(item["length"], lines[2].size());
  EXPECT_EQ(event["level"], "error");
  EXPECT_EQ(event["release"], "3.6.2.92");
  EXPECT_EQ(event["message"]["formatted"], kEmptyImage);
  const auto auth = nlohmann::json::parse(HttpDo("GET", port, "/auth").body)["data"]["regInfo"];
  EXPECT_EQ(event["tags"], (nlohmann::json{{"ServiceName", "/smart/firmware/upgrade"},
                                           {"TenantID", std::to_string(auth["tenantID"].get<int>())},
                                           {"ShopCode", auth["shopCode"]},
                                           {"Version", "3.6.2.92"}}));
  EXPECT_NE(auth["shopCode"], "");

  // Failure replies without an error, and successes, report nothing: the next report is
  // the second event.
  testkit::MultipartForm noFile;
  noFile.Field("address", "5").Field("wait", "0").Field("delay", "0");
  EXPECT_EQ(HttpDo("POST", port, "/smart/firmware/upgrade", noFile.Body(), noFile.Headers()).body, Refused("文件错误"));
  EXPECT_EQ(HttpDo("POST", port, "/smart/config/sync", "{\"address\":0,\"type\":14}").body,
            Refused("命令错误 目前仅支持 0-13"));
  EXPECT_EQ(HttpDo("GET", port, "/version").status, 200);
  EXPECT_EQ(FailedUpload().body, Refused(kEmptyImage));
  ASSERT_EQ(WaitEvents(2), 2);
  const auto second = Lines(tracker.Requests("POST", kEnvelope)[1].body);
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(second[2])["message"]["formatted"], kEmptyImage);
  EXPECT_EQ(p->Stdout().find("错误上报"), std::string::npos) << p->Stdout();
}

TEST_F(ErrorReport, WithoutADestinationNothingIsSentOrLogged) {
  auto p = Start();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(FailedUpload().body, Refused(kEmptyImage));
  EXPECT_EQ(HttpDo("GET", port, "/version").status, 200);
  EXPECT_EQ(p->Stdout().find("错误上报"), std::string::npos) << p->Stdout();
  EXPECT_EQ(tracker.Count("POST", kEnvelope), 0);
}

TEST_F(ErrorReport, AnUnusableDestinationIsNamedOnceAndNothingIsSent) {
  env.push_back("VDR_ERROR_DSN=http://127.0.0.1:" + std::to_string(tracker.Port()) + "/42");  // no key
  auto p = Start();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(FailedUpload().body, Refused(kEmptyImage));
  EXPECT_EQ(HttpDo("GET", port, "/version").status, 200);
  const std::string out = p->Stdout();
  const auto first = out.find("错误上报地址 VDR_ERROR_DSN 无法使用");
  EXPECT_NE(first, std::string::npos) << out;
  EXPECT_EQ(out.find("错误上报地址 VDR_ERROR_DSN 无法使用", first + 1), std::string::npos);
  EXPECT_EQ(out.find(std::to_string(tracker.Port()) + "/42"), std::string::npos);  // the destination is not logged
  EXPECT_EQ(tracker.Count("POST", kEnvelope), 0);
}

// The first event's delivery hangs; the replies that report more events come back while
// it is still unanswered.
TEST_F(ErrorReport, ATrackerThatNeverAnswersDoesNotHoldTheReplies) {
  tracker.Hang("POST", kEnvelope);
  env.push_back("VDR_ERROR_DSN=" + Dsn());
  auto p = Start();
  EXPECT_EQ(FailedUpload().body, Refused(kEmptyImage));
  ASSERT_EQ(WaitEvents(1), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(FailedUpload().body, Refused(kEmptyImage));
  EXPECT_EQ(tracker.Count("POST", kEnvelope), 1);  // the first delivery is still waiting
  EXPECT_EQ(HttpDo("GET", port, "/version").status, 200);
}

}  // namespace
