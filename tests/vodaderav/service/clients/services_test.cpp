/*
 * Calls the attendance, call-bell, reservation and configuration clients against the fake cloud
 * and checks both directions: the request that went out and the value or error text that came
 * back. A test scripts the reply first, with Serve for the usual envelope or SetJSON for a whole
 * body, then makes the call and reads the recorded request from the cloud. The error text can come
 * from the envelope's message, from its data, from a code inside the data or from decoding,
 * depending on the client.
 */
#include <gtest/gtest.h>

#include "qellib/common/jsonx/jsonx.h"
#include "tests/support/fakes/cloud.h"
#include "vodaderav/service/att.h"
#include "vodaderav/service/config_service.h"
#include "vodaderav/service/destine_order.h"
#include "vodaderav/service/rcc_call.h"

namespace vdr::service {
namespace {

using testkit::CloudTest;

ShopClient ServicesShop() { return ShopClient{"12", "S1"}; }

TEST_F(CloudTest, ClockInRefusedByErrorCode500) {
  // The envelope reports success. The refusal sits inside the data as errorCode 500, and
  // errorCodeDes becomes the error text.
  Serve("/api/k7/att", 200, R"({"errorCode":500,"errorCodeDes":"未排班","workerId":"W1"})", "", "POST");
  auto r = AttLogService{ServicesShop()}.Attendance("1001", AttendanceReq{"W1", 1, ""});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.ErrorText(), "未排班");
  auto req = cloud.Requests("POST", "/api/k7/att").at(0);
  EXPECT_EQ(req.query, "shopId=1001");
  // The empty dateTime is sent as an empty string, not left out.
  EXPECT_EQ(req.body, R"({"workerId":"W1","mode":1,"dateTime":""})");
}

TEST_F(CloudTest, ClockInAcceptedReadsTheResultFromTheSameObject) {
  Serve("/api/k7/att", 200, R"({"errorCode":200,"workerId":"W1","name":"张","state":1,"dateTime":"2024-03-05 10:00:00"})",
        "", "POST");
  auto r = AttLogService{ServicesShop()}.Attendance("1001", AttendanceReq{"W1", 1, ""});
  ASSERT_TRUE(r.ok()) << r.ErrorText();
  EXPECT_EQ(r->Name, "张");
  EXPECT_EQ(r->DateTime, "2024-03-05 10:00:00");
}

TEST_F(CloudTest, ClockInWithWronglyTypedStateLogsTheDecodingLine) {
  testkit::LogCapture logs;
  // errorCode passes, but state is text where a number is expected. The caller gets the decoding
  // error, and the log puts the raw data in front of it.
  Serve("/api/k7/att", 200, R"({"errorCode":200,"state":"1"})", "", "POST");
  auto r = AttLogService{ServicesShop()}.Attendance("1001", AttendanceReq{"W1", 2, ""});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.ErrorText().starts_with("json: cannot unmarshal string")) << r.ErrorText();
  EXPECT_TRUE(logs.Contains(R"(考勤结果: {"errorCode":200,"state":"1"}  解析发生错误：json: cannot unmarshal string)"));
}

TEST_F(CloudTest, FailedAttendanceReplyGivesItsDataText) {
  // A failed reply's data becomes the error text: a JSON string loses its quotes, while an object,
  // as in the second reply, is given as its JSON text.
  Serve("/api/k7/att/out", 400, R"("不能外出")", "", "POST");
  auto r = AttLogService{ServicesShop()}.AttOutgoing("1001", AttendanceReq{"W1", 1, ""});
  EXPECT_EQ(r.ErrorText(), "不能外出");
  Serve("/api/k7/att/out", 400, R"({"x":1})", "", "POST");
  auto o = AttLogService{ServicesShop()}.AttOutgoing("1001", AttendanceReq{"W1", 1, ""});
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.ErrorText(), R"({"x":1})");
}

TEST_F(CloudTest, OutgoingStateQuery) {
  Serve("/api/k7/att/out-state", 200, R"({"workerId":"W1","isOut":1,"isCanOut":0,"outMessage":"已外出"})");
  auto r = AttLogService{ServicesShop()}.GetWorkerOutgoingState("1001", "W1");
  ASSERT_TRUE(r.ok()) << r.ErrorText();
  EXPECT_EQ(r->IsOut, 1);
  EXPECT_EQ(r->OutMessage, "已外出");
  EXPECT_EQ(cloud.Requests().back().query, "shopId=1001&workerId=W1");
}

TEST_F(CloudTest, CallBellRegistrationAndDeletion) {
  Serve("/api/k7/rcc-call/register", 200, R"({"id":"RC9","address":"2","lingID":"A1B2C3","loc":3,"locRemark":"V02"})",
        "", "POST");
  // The reply brings loc, which the request body below does not have.
  auto r = RccCallService{ServicesShop()}.RegisterRccCall("1001", RegisterRccReq{"", "2", "A1B2C3", "V02"});
  ASSERT_TRUE(r.ok()) << r.ErrorText();
  EXPECT_EQ(r->ID, "RC9");
  EXPECT_EQ(r->Loc, 3);
  EXPECT_EQ(cloud.Requests().back().body, R"({"id":"","address":"2","lingID":"A1B2C3","locRemark":"V02"})");

  // Here the error text is the envelope's message, unlike the attendance calls above, which take
  // it from the data.
  Serve("/api/k7/rcc-call/register", 500, "null", "铃已注册", "POST");
  EXPECT_EQ(RccCallService{ServicesShop()}.RegisterRccCall("1001", RegisterRccReq{}).ErrorText(), "铃已注册");

  // The wildcard covers both remaining path segments, 1001/RC9, so the exact target is checked on
  // the recorded request.
  cloud.SetJSON("DELETE", "/api/k7/rcc-call/*", fakecloud::EnvelopeText(200, R"("ok")"));
  ASSERT_TRUE(RccCallService{ServicesShop()}.DeleteRccCall("1001", "RC9").ok());
  EXPECT_EQ(cloud.Requests().back().target, "/api/k7/rcc-call/1001/RC9");
}

TEST_F(CloudTest, RobotJobPostsAnEmptyRecord) {
  // This reply has code and msg but no data, so the whole body is scripted. The request sends the
  // same kind of record with its empty values, while the room travels in the query.
  cloud.SetJSON("POST", "/saas-robot-service/api/v1/call-robot", R"({"code":500,"msg":"机器人忙"})");
  auto st = RccCallService{ServicesShop()}.RobotJob("R1");
  EXPECT_EQ(st.ErrorText(), "机器人忙");
  auto req = cloud.Requests().back();
  EXPECT_EQ(req.query, "roomId=R1");
  EXPECT_EQ(req.body, R"({"code":0,"msg":""})");
}

TEST_F(CloudTest, ReservationSearch) {
  // A null endDateTime reads as an empty string rather than failing, and the start time stays text
  // with its offset.
  Serve("/api/k7/destine_order/search/get", 200,
        R"([{"destineId":"D1","roomId":"R1","startDateTime":"2024-03-05T18:00:00+08:00","endDateTime":null}])");
  auto r = DestineOrderService{ServicesShop()}.GetDestineInfo(kDestineByRoom, "1001", "R1");
  ASSERT_TRUE(r.ok()) << r.ErrorText();
  EXPECT_EQ(r->at(0).StartDateTime, "2024-03-05T18:00:00+08:00");
  EXPECT_EQ(r->at(0).EndDateTime, "");
  // kDestineByRoom goes out as mode=5, with the room id as the key.
  EXPECT_EQ(cloud.Requests().back().query, "mode=5&key=R1&shopId=1001");
}

TEST_F(CloudTest, OfflineConfigurationWithAndWithoutBroker) {
  const std::string path = "/saas-acm-service/api/v1/correspond-data";
  // The configuration is JSON held as a string inside the data, so it needs a second decoding. A
  // key the result does not know, such as Other, does no harm.
  const std::string with = R"({"SaasServer":"http://saas","hardwareServer":"http://hw","MQTT":{"Port":1884,"Server":"mq","UserName":"u","Password":"p"},"Other":1})";
  Serve(path, 200, jsonx::Json{{"id", "1"}, {"dataId", "k7-config"}, {"config", with}}.dump());
  auto a = ConfigService{ServicesShop()}.GetConf();
  ASSERT_TRUE(a.ok()) << a.ErrorText();
  EXPECT_EQ(a->SaasServer, "http://saas");
  EXPECT_EQ(a->HardwareServer, "http://hw");
  EXPECT_EQ(a->MQTT.Port, 1884);
  EXPECT_EQ(a->MQTT.Password, "p");
  EXPECT_EQ(cloud.Requests().back().query, "dataId=k7-config");

  // Without an MQTT object the broker fields keep their empty values, port 0 and no server, and
  // the call still succeeds.
  Serve(path, 200, jsonx::Json{{"config", R"({"FennServer":"http://fenn"})"}}.dump());
  auto b = ConfigService{ServicesShop()}.GetConf();
  ASSERT_TRUE(b.ok()) << b.ErrorText();
  EXPECT_EQ(b->FennServer, "http://fenn");
  EXPECT_EQ(b->MQTT.Port, 0);
  EXPECT_EQ(b->MQTT.Server, "");
}

TEST_F(CloudTest, OfflineConfigurationFailures) {
  const std::string path = "/saas-acm-service/api/v1/correspond-data";
  const std::string url = URL(path + "?dataId=k7-config");
  Serve(path, 200, jsonx::Json{{"config", "not json"}}.dump());
  EXPECT_EQ(ConfigService{ServicesShop()}.GetConf().ErrorText(), "配置文件 OfflineConfig 转换失败 not json");
  // Port as text fails just like unparsable text: both give the same prefix followed by the inner
  // configuration, so the message shows what was received.
  Serve(path, 200, jsonx::Json{{"config", R"({"MQTT":{"Port":"1883"}})"}}.dump());
  EXPECT_EQ(ConfigService{ServicesShop()}.GetConf().ErrorText(), R"(配置文件 OfflineConfig 转换失败 {"MQTT":{"Port":"1883"}})");
  Serve(path, 404, "null", "no such data");
  EXPECT_EQ(ConfigService{ServicesShop()}.GetConf().ErrorText(), "访问 " + url + " 发生失败 no such data ");
  // Now the outer body is not JSON. The wording changes from 发生失败, for a reply that reports
  // failure, to 发生错误, for one that cannot be read.
  cloud.SetJSON("GET", path, "oops");
  EXPECT_EQ(ConfigService{ServicesShop()}.GetConf().ErrorText(),
            "访问 " + url + " 发生错误 invalid character 'o' looking for beginning of value ");
}

}  // namespace
}  // namespace vdr::service
