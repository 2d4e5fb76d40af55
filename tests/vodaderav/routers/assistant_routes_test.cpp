// The assistant programs' routes through the engine: the job table in a real SQLite file
// around a fake clock, the lockers against the fake cloud, the caller relay and /auth.
#include <gtest/gtest.h>

#include "pkg/common/common.h"
#include "pkg/db/db.h"
#include "pkg/setup/setup.h"
#include "tests/support/testsupport.h"
#include "tests/vodaderav/work/cloud/local_broker.h"
#include "tools/fakecloud/fakecloud.h"
#include "tools/fakecloud/operating.h"
#include "vodaderav/data/rooms.h"
#include "vodaderav/data/local/qel_service.h"
#include "vodaderav/routers/routers.h"
#include "vodaderav/service/endpoints.h"
#include "vodaderav/work/caller/caller.h"
#include "vodaderav/work/localmsg/localmsg.h"

using namespace vdr;

namespace {

// The operation numbers under which the fake cloud's answers are scripted below.
constexpr int kCreateReceive = 0;
constexpr int kUpdatePassword = 20;
constexpr int kGetReceive = 30;

class AssistantRoutes : public ::testing::Test {
 protected:
  // The routes are registered on this test's own engine, but the database, endpoints, shop
  // identity and band map are global, so each test sets them anew.
  void SetUp() override {
    ASSERT_TRUE(db::Setup(false).ok());
    routers::RegisterAuthRoute(engine);
    routers::RegisterAssistantRoutes(engine);
    ASSERT_TRUE(cloud.Start().ok());
    service::Endpoints e;
    e.Server = cloud.BaseURL();
    service::SetEndpoints(e);
    common::SetCurTenantID(12);
    common::SetCurTenantCode("T12");
    common::SetCurShopID("1001");
    common::SetCurShopName("星澜台");
    common::SetCurShopCode("S1");
    // HB03 is the band the locker tests find through its cabinet card L003. HB01 has no cabinet
    // card.
    service::HandBrand band{"HB03", "1", "A1B2C3D6", "003", "L003", "1"};
    data::HandBrandMap.Store(band.ID, band);
    data::HandBrandMap.Store("HB01", service::HandBrand{"HB01", "0", "A1", "001", "", "1"});
    caller::SetPublisher([this](const std::string& t, const std::string& p) { published.emplace_back(t, p); });
  }
  void TearDown() override {
    // The publisher holds a pointer to this fixture, so it must be taken out of the global before
    // the fixture goes.
    caller::SetPublisher(nullptr);
    data::HandBrandMap.Clear();
    db::Close();
  }

  // Calls the engine directly, with no socket. The target is split at the first '?': "/auth?x=1"
  // becomes path "/auth" and query "x=1", and without a '?' the query is empty.
  httpd::Response Get(const std::string& target) {
    httpd::Request req;
    req.method = "GET";
    req.target = target;
    auto q = target.find('?');
    req.path = target.substr(0, q);
    req.query = q == std::string::npos ? "" : target.substr(q + 1);
    httpd::Response res;
    engine.Serve(req, res);
    return res;
  }

  // Saves straight to the table, past the routes, so tests can choose a job's time and state
  // freely.
  void Job(const std::string& id, const std::string& at, int64_t state) {
    db::QelServiceModel m;
    m.ID = id;
    m.MsgType = "打印";
    m.Computer = "PC1";
    m.ReceiveDateTime = at;
    m.State = state;
    m.Value = "{}";
    ASSERT_TRUE(local::QelService().Save(m).ok());
  }
  // Keeps the reply's row order, so the tests check sorting too. A "data" that is not a list gives
  // no ids.
  std::vector<std::string> Ids(const std::string& target) {
    auto res = Get(target);
    auto j = nlohmann::json::parse(res.body);
    std::vector<std::string> out;
    if (j["data"].is_array())
      for (auto& row : j["data"]) out.push_back(row["id"]);
    return out;
  }
  // The bill reads by wristband answer `bills` (a JSON list) or fail when it is empty.
  void Bills(const std::string& bills) {
    // The list is captured by value because the handler runs later, after this call has returned.
    // A later Bills call is meant to take the place of the one before.
    cloud.HandleOperation(kGetReceive, [bills](const fakecloud::RecordedRequest&, const std::string&) {
      if (bills.empty()) return fakecloud::Reply{200, fakecloud::OperationReplyText(500, 200, "单据坏")};
      return fakecloud::Reply{200, fakecloud::OperationReplyText(200, 200, bills)};
    });
  }

  testkit::TempWorkDir dir;
  // Stands still at 14:00 local time on 10 May 2024; the age of a job and the time it was handled
  // are measured from here.
  testkit::FakeClockScope clock{clock::FromLocal(2024, 5, 10, 14, 0, 0)};
  routers::Engine engine;
  fakecloud::FakeCloud cloud;
  std::vector<std::pair<std::string, std::string>> published;
};

// A declined request is code 200 with msg "fail"; a refused one is code 500. Clients see the
// difference, so the tests compare whole bodies.
std::string Declined(const std::string& t) { return "{\"code\":200,\"data\":\"" + t + "\",\"msg\":\"fail\"}"; }
std::string Refused(const std::string& t) { return "{\"code\":500,\"data\":\"" + t + "\",\"msg\":\"fail\"}"; }
const std::string kBand =
    R"({"id":"HB03","state":"1","cardId":"A1B2C3D6","showId":"003","cabinetLockCardId":"L003","type":"1"})";
std::string WithBand() { return "{\"code\":200,\"data\":" + kBand + ",\"msg\":\"ok\"}"; }


TEST_F(AssistantRoutes, JobsOfADayByStateAndTheWaitingOnes) {
  Job("a", "2024-05-10 08:00:00", 0);
  Job("b", "2024-05-10 13:58:00", 1);
  Job("c", "2024-05-10 13:59:00", 0);
  Job("d", "2024-05-09 23:59:59", 0);
  const std::string day = "/qel-service/get?startTime=2024-05-10&endTime=2024-05-10";
  // A state that is no number is read as 0, and -1 takes all states. Rows come newest first, and
  // job d stays out because it came a second before the day began.
  EXPECT_EQ(Ids(day + "&state=x"), (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(Ids(day + "&state=0"), (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(Ids(day + "&state=1"), (std::vector<std::string>{"b"}));
  EXPECT_EQ(Ids(day + "&state=-1"), (std::vector<std::string>{"c", "b", "a"}));
  // Of the jobs in state 0, only c is recent: it is one minute old, while a has waited six hours.
  // Job b is in state 1.
  EXPECT_EQ(Ids("/qel-service/get-wait"), (std::vector<std::string>{"c"}));
  EXPECT_EQ(Ids("/qel-service/computer/get-wait?computer=PC1"), (std::vector<std::string>{"c"}));
  EXPECT_EQ(Ids("/qel-service/computer/get-wait?computer=PC2"), (std::vector<std::string>{}));
  EXPECT_EQ(Ids("/qel-service/get-id?id=c"), (std::vector<std::string>{"c"}));
  // Lookup by id also leaves out the old job: a exists and is in state 0 like c, but nothing is
  // returned for it.
  EXPECT_EQ(Ids("/qel-service/get-id?id=a"), (std::vector<std::string>{}));
  EXPECT_EQ(Ids("/qel-service").size(), 4u);
  EXPECT_EQ(Get("/qel-service/get-wait").body.rfind("{\"code\":200,\"data\":[{\"id\":\"c\",\"msgType\":", 0), 0u);
}

TEST_F(AssistantRoutes, SqlTextInAQueryValueFindsNothingAndLeavesTheTable) {
  Job("a", "2024-05-10 08:00:00", 0);
  for (const char* evil : {"2024-05-10' OR '1'='1", "x'; DROP TABLE QelServiceDATA; --"}) {
    // Encoded so that quotes, spaces and semicolons reach the handler as part of the value instead
    // of upsetting the query string.
    auto res = Get("/qel-service/get?startTime=" + httpd::UrlEncode(evil) + "&endTime=2024-05-10&state=-1");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "{\"code\":200,\"data\":[],\"msg\":\"ok\"}") << evil;
  }
  EXPECT_EQ(Ids("/qel-service").size(), 1u);
}

TEST_F(AssistantRoutes, UpdateMarksTheJobHandledAndRefusesAnUnknownOne) {
  Job("c", "2024-05-10 13:59:00", 0);
  auto ok = Get("/qel-service/update?id=c&clientName=前台1");
  EXPECT_EQ(ok.body, "{\"code\":200,\"data\":\"处理成功\",\"msg\":\"ok\"}");
  auto row = db::QelServiceTable().GetCheck("c");
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(row.value().State, 1);
  EXPECT_EQ(row.value().ClientName, "前台1");
  // The end time comes from the clock, which the fixture holds at 14:00:00.
  EXPECT_EQ(row.value().EndDateTime, "2024-05-10 14:00:00");
  for (const char* t : {"/qel-service/update?id=zz", "/qel-service/update"}) {
    auto res = Get(t);
    EXPECT_EQ(res.status, 500) << t;
    EXPECT_NE(res.body.find("\"msg\":\"fail\""), std::string::npos) << res.body;
  }
}

TEST_F(AssistantRoutes, StoreErrorsAreRefusedWithNull) {
  // Closes the store under the routes to make the read fail. TearDown closes it again, so a second
  // Close must do no harm.
  db::Close();
  auto res = Get("/qel-service/get-wait");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "{\"code\":500,\"data\":null,\"msg\":\"fail\"}");
}

TEST_F(AssistantRoutes, ClientAckWantsBothValues) {
  EXPECT_EQ(Get("/qel-service/client/ack?clientId=c1").body, Refused("参数不正确"));
  EXPECT_EQ(Get("/qel-service/client/ack?clientName=n").body, Refused("参数不正确"));
  // No broker runs in this test.
  EXPECT_EQ(Get("/qel-service/client/ack?clientId=c1&clientName=n").body,
            "{\"code\":500,\"data\":\"broker is close\",\"msg\":\"ok\"}");
  EXPECT_EQ(Get("/qel-service/online-client/get").body, "{\"code\":500,\"data\":\"broker is close\",\"msg\":\"ok\"}");
}

// Each online client's keys come out in the list's own order, not sorted.
TEST_F(AssistantRoutes, OnlineClientsKeepTheirKeyOrder) {
  vdr::testing::LocalBroker broker;
  vdr::testing::RawClient desk(broker.port, "DeskPC1");
  // The client connects in the background, so the list is polled up to 300 times at 10 ms, about 3
  // s, before going on.
  for (int k = 0; k < 300; ++k) {
    auto listed = localmsg::GetQelServiceOnlineClients();
    if (listed.ok() && !listed.value().empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The acknowledgement gives the client its name; without it there would be no ClientName to look
  // for below.
  ASSERT_TRUE(localmsg::QelServiceClientAck("DeskPC1", "前台").ok());
  const std::string body = Get("/qel-service/online-client/get").body;
  // Searches for the key with its quotes and colon, so a value with the same text does not match.
  // A missing key gives npos, the largest position, which fails the order checks that expect
  // something after it.
  const auto at = [&](const std::string& key) { return body.find("\"" + key + "\":"); };
  ASSERT_NE(at("ClientName"), std::string::npos) << body;
  EXPECT_NE(body.find(R"([{"ClientID":"DeskPC1","IP":"127.0.0.1","Port":")"), std::string::npos) << body;
  EXPECT_LT(at("Port"), at("ConTime")) << body;
  EXPECT_LT(at("ConTime"), at("ClientName")) << body;
  EXPECT_NE(body.find(R"("ClientName":"前台"}])"), std::string::npos) << body;
}

TEST_F(AssistantRoutes, CallerRelayPublishesTheLastElevenCharactersAndAnswersEmpty) {
  testkit::LogCapture logs;
  auto res = Get("/qel-service/client/ask-tel?tel=0861381234567");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].first, "cashier/S1/telephone");
  // The number sent has 13 characters, so the first two are cut. In the log only the first three
  // and last four of the rest may show.
  EXPECT_EQ(published[0].second, "61381234567");
  EXPECT_TRUE(logs.Contains("监听到小岚来电号码:613****4567"));
  EXPECT_FALSE(logs.Contains("61381234567"));

  EXPECT_EQ(Get("/qel-service/client/ask-tel?tel=").body, Refused("参数不正确"));
  // Still one: the refused call published nothing.
  EXPECT_EQ(published.size(), 1u);
}

TEST_F(AssistantRoutes, LockerCheckByCabinetCard) {
  EXPECT_EQ(Get("/qel-service/cabinet-lock/check?cabinetCardID=L003").body, WithBand());
  auto unknown = Get("/qel-service/cabinet-lock/check?cabinetCardID=L999");
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.body, Declined("无效手牌"));
  // An empty card is refused before any search; otherwise it could match HB01, whose cabinet card
  // is empty.
  for (const char* route : {"check", "open", "collect", "update-password"}) {
    auto empty = Get(std::string("/qel-service/cabinet-lock/") + route + "?cabinetCardID=");
    EXPECT_EQ(empty.status, 500) << route;
    EXPECT_EQ(empty.body, Refused("参数不正确")) << route;
  }
}

TEST_F(AssistantRoutes, LockerOpenRefusedByTheCloudAnswersByTheBills) {
  fakecloud::AnswerOperation(cloud, kCreateReceive, 200, 200, "B1001");
  EXPECT_EQ(Get("/qel-service/cabinet-lock/open?cabinetCardID=L003&joinId=G7&passWord=1234").body, WithBand());

  // When the cloud refuses to open a bill, the band's existing bills decide. One bill means the
  // band is already open and counts as success, an empty list is declined with a retry text.
  fakecloud::AnswerOperation(cloud, kCreateReceive, 500, 200, "", "手牌已开单");
  Bills(R"([{"id":"B1"}])");
  EXPECT_EQ(Get("/qel-service/cabinet-lock/open?cabinetCardID=L003").body, WithBand());
  Bills("[]");
  EXPECT_EQ(Get("/qel-service/cabinet-lock/open?cabinetCardID=L003").body, Declined("开单失败，请重试！"));
  // If the bill read fails as well, the reply is still a decline, but without the retry text,
  // since it is not known whether a bill exists.
  Bills("");
  auto failed = Get("/qel-service/cabinet-lock/open?cabinetCardID=L003");
  EXPECT_EQ(failed.status, 200);
  EXPECT_NE(failed.body.find("\"msg\":\"fail\""), std::string::npos);
  EXPECT_EQ(failed.body.find("开单失败"), std::string::npos) << failed.body;
}

TEST_F(AssistantRoutes, LockerCollectOnlyWithoutABill) {
  // The opposite rule to opening: a bill on the band blocks its return, and only an empty list
  // lets it be collected.
  Bills(R"([{"id":"B1"}])");
  EXPECT_EQ(Get("/qel-service/cabinet-lock/collect?cabinetCardID=L003").body, Declined("手牌内有接待单,不允许收牌"));
  Bills("[]");
  EXPECT_EQ(Get("/qel-service/cabinet-lock/collect?cabinetCardID=L003").body, WithBand());
}

TEST_F(AssistantRoutes, LockerPasswordChangeThatFailsIsDeclinedEvenWithABill) {
  fakecloud::AnswerOperation(cloud, kUpdatePassword, 200, 200, "");
  EXPECT_EQ(Get("/qel-service/cabinet-lock/update-password?cabinetCardID=L003&passWord=99").body, WithBand());
  fakecloud::AnswerOperation(cloud, kUpdatePassword, 500, 200, "", "密码保存失败");
  // A bill is present on purpose: it would turn a refused opening into success, but must not hide
  // a failed password change.
  Bills(R"([{"id":"B1"}])");
  auto res = Get("/qel-service/cabinet-lock/update-password?cabinetCardID=L003&passWord=99");
  EXPECT_EQ(res.status, 200);
  EXPECT_NE(res.body.find("\"msg\":\"fail\""), std::string::npos) << res.body;
  EXPECT_EQ(res.body.find("HB03"), std::string::npos) << res.body;
}

TEST_F(AssistantRoutes, AuthGivesTheShopIdentityWhateverTheQuery) {
  // Comes back as websocketPort, while websocketServer stays empty.
  setup::Config.MQTT.Server.WsAddr = "8083";
  const std::string want =
      R"({"code":200,"data":{"token":"","popedomValue":"","maxRebate":0,"regInfo":{"tenantID":12,"tenantCode":"T12",)"
      R"("shopID":"1001","shopName":"星澜台","shopCode":"S1","websocketPort":"8083","websocketServer":""}},"msg":"ok"})";
  EXPECT_EQ(Get("/auth").body, want);
  EXPECT_EQ(Get("/auth?x=1").body, want);
}

}  // namespace
