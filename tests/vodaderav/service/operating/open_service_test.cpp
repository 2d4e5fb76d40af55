// The front-desk operation endpoint against the fake cloud: every code with its label and
// reading, the envelope, the bodies as sent, and the bill transfer.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"
#include "tools/fakecloud/fakecloud.h"
#include "tools/fakecloud/operating.h"
#include "vodaderav/service/endpoints.h"
#include "vodaderav/service/open_service.h"

namespace vdr::service {
namespace {

using fakecloud::AnswerOperation;
using fakecloud::OperationReplyText;
using fakecloud::RecordedOperations;
using jsonx::OJson;

// One call's outcome in a reading-independent form.
struct Outcome {
  // For a reminder reading this holds Done, so false can also mean that a reminder came back.
  bool ok = false;
  std::string text;  // payload, failure text or reminder
  bool operator==(const Outcome&) const = default;
};
// GoogleTest finds this function through the argument's namespace and prints a mismatch as, for
// example, fail "E" instead of raw bytes.
void PrintTo(const Outcome& o, std::ostream* os) { *os << (o.ok ? "ok " : "fail ") << '"' << o.text << '"'; }

// These overloads bring the wrappers' different return types to one form, so a single table can
// hold them all. A raw result counts as ok even when its codes report a refusal, because that
// reading leaves the codes to the caller.
Outcome Of(const Result<OpenResultDTO>& r) { return r.ok() ? Outcome{true, r->ResultCodeDes} : Outcome{false, r.ErrorText()}; }
Outcome Of(const Status& s) { return Outcome{s.ok(), s.ErrorText()}; }
Outcome Of(const Result<std::string>& r) { return r.ok() ? Outcome{true, r.value()} : Outcome{false, r.ErrorText()}; }
// A bool carries no text, so a refused call and an unreachable server look the same here.
Outcome Of(bool b) { return Outcome{b, ""}; }
Outcome Of(const ReminderReading& r) { return Outcome{r.Done, r.Text}; }

// Joins an operation's table entry to a call of its wrapper. The operator id stays a parameter so
// that tests can look for it in the request.
struct Wrapper {
  Operation op;
  std::function<Outcome(const OpenService&, const std::string&)> call;
};

// CALL is expanded inside the lambda, so an entry must pass the operator id under the name o. The
// operation and the call are named separately, which lets a test catch a wrapper that sends
// another operation's code.
#define W(OP, CALL) \
  Wrapper { op::OP, [](const OpenService& s, const std::string& o) { return Of(s.CALL); } }

// The order must follow AllOperations(), since the coverage test compares the two lists by index.
// A new operation needs its entry at the same position.
std::vector<Wrapper> AllWrappers() {
  return {
      W(CreateReceive, CreateReceive(o, {})),
      W(PlanClock, PlanClock(o, {})),
      W(AppointClock, AppointClock(o, {})),
      W(ChangeWorkerNamedClock, ChangeWorkerNamedClock(o, {})),
      W(ChangeWorkerPlanClock, ChangeWorkerPlanClock(o, {})),
      W(ChangedGoods, ChangedGoods(o, {})),
      W(CheckWorkerState, CheckWorkerState(o, {})),
      W(BackConsumption, BackConsumption(o, {})),
      W(AddClock, AddClock(o, {})),
      W(ModifyConsumeDateTime, ModifyConsumeDateTime(o, {})),
      W(AddConsumeSpice, AddConsumeSpice(o, {})),
      W(AddTeaConsume, AddTeaConsume(o, {})),
      W(AutoNextWork, AutoNextWork(o, {})),
      W(QueryWorkerState, QueryWorkerState(o, {})),
      W(RecTeaBill, RecTeaBill(o, {})),
      W(RoomDepurate, RoomDepurate(o, {})),
      W(GroupReceive, GroupReceive(o, {})),
      W(CancelGroupReceive, CancelGroupReceive(o, {})),
      W(CancelReceive, CancelReceive(o, {})),
      W(GetHandBrandLastUseDateTime, GetHandBrandLastUseDateTime(o, {})),
      W(UpdateReceivePassWord, UpdateReceivePassWord(o, {})),
      W(GetReceive, GetReceive(o, {})),
      W(QueryWorkerConsume, QueryWorkerConsume(o, {})),
      W(UpdateRoomState, UpdateRoomState(o, {})),
      W(ChangeReceiveRoom, ChangeReceiveRoom(o, {})),
      W(GetClientInfo, GetClientInfo(o, {})),
      W(GetClientAnaphylaxis, GetClientAnaphylaxis(o, {})),
      W(UpdateReceiveClientInfo, UpdateReceiveClientInfo(o, {})),
      W(QueryWorkerQueue, QueryWorkerQueue(o, "12")),
      W(QueryPriorQueueDataByRoomId, QueryPriorQueueDataByRoomId(o, {})),
      W(QueryPriorNamedDataByRoomId, QueryPriorNamedDataByRoomId(o, {})),
      W(CheckRemindSchemeForRoom, CheckRemindSchemeForRoom(o, {})),
      W(UpdateCleanBill, UpdateCleanBill(o, {})),
      W(AddCleanBill, AddCleanBill(o, {})),
      W(QueryK7RoomAddCall, QueryK7RoomAddCall(o, {})),
      W(CancelK7RoomAddCall, CancelK7RoomAddCall(o, {})),
      W(GetK7RoomCallState, GetK7RoomCallState(o, {})),
      W(ReceivesOutRoom, ReceivesOutRoom(o, {})),
      W(UpdateApplyOverTime, UpdateApplyOverTime(o, {})),
      W(GetRoomCheckType, GetRoomCheckType(o, {})),
      W(AddRoomCheckLog, AddRoomCheckLog(o, {})),
      W(QueryWorkerMessage, QueryWorkerMessage(o, {})),
      W(AddGateConsume, AddGateConsume(o, {})),
      W(GetGateInfoByIndex, GetGateInfoByIndex(o, {})),
  };
}
#undef W

// The members are public because the reply scripts in ReadingCase are lambdas that reach them
// through a plain OpenServiceTest reference, which protected access would not allow even from a
// derived test.
class OpenServiceTest : public ::testing::Test {
 public:
  // svc is built before this runs and is not given the address, so the endpoints set here lead its
  // calls to the fake cloud. A test that sets them again redirects the same svc. If the server
  // does not start, the fatal assertion keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(cloud.Start().ok());
    Endpoints e;
    e.Server = cloud.BaseURL();
    SetEndpoints(e);
  }
  void TearDown() override { cloud.Stop(); }

  // res is the text that goes with resultCode and err the one that goes with errorCode. Giving
  // them different values shows which of the two a reading picked.
  void AnswerAll(int resultCode, int errorCode, const std::string& res, const std::string& err) {
    for (const auto& o : AllOperations()) AnswerOperation(cloud, o.Code, resultCode, errorCode, res, err);
  }
  // Scripts the whole HTTP reply, for cases that two codes and two texts cannot express, such as a
  // refused envelope or null data.
  void ReplyAll(fakecloud::Reply reply) {
    for (const auto& o : AllOperations()) fakecloud::ScriptOperation(cloud, o.Code, {reply});
  }

  fakecloud::FakeCloud cloud;
  // The three values surface in different places: 12 as the tenantId header, SC1 as the shopCode
  // header and S12 as shopId in the body.
  OpenService svc{OperatingIdentity{"12", "SC1", "S12"}};
};

TEST_F(OpenServiceTest, EveryWrapperSendsItsCodeAndCoversTheTable) {
  AnswerAll(200, 200, "P", "");
  auto wrappers = AllWrappers();
  // A fatal check, because the loop indexes both lists with the same k.
  ASSERT_EQ(wrappers.size(), AllOperations().size());
  for (std::size_t k = 0; k < wrappers.size(); ++k) {
    EXPECT_EQ(wrappers[k].op.Code, AllOperations()[k].Code);
    // Clearing on each turn makes the single recorded request belong to this wrapper.
    cloud.ClearRequests();
    wrappers[k].call(svc, "op1");
    auto sent = RecordedOperations(cloud);
    ASSERT_EQ(sent.size(), 1u) << wrappers[k].op.Label;
    EXPECT_EQ(sent[0].code, wrappers[k].op.Code) << wrappers[k].op.Label;
    EXPECT_EQ(sent[0].operatorId, "op1");
    EXPECT_EQ(sent[0].shopId, "S12");
    EXPECT_EQ(sent[0].platformType, "K7");
    EXPECT_EQ(sent[0].request.Header("tenantId"), "12");
    EXPECT_EQ(sent[0].request.Header("shopCode"), "SC1");
  }
}

// What each reading makes of one reply.
struct ReadingCase {
  const char* name;
  // Takes the fixture as an argument, so a case can be set up without capturing the running test.
  std::function<void(OpenServiceTest&)> script;
  // expected outcome per reading, given the operation's label
  std::function<Outcome(Reading, std::string_view label)> want;
};

// Crosses six replies with all the wrappers. The expectation depends on the operation's reading
// and label alone, so a change to one reading shows up in each operation that uses it.
TEST_F(OpenServiceTest, EveryCodeIsReadByItsReadingWithItsLabel) {
  const std::vector<ReadingCase> cases = {
      {"done", [](OpenServiceTest& t) { t.AnswerAll(200, 200, "P", "E"); },
       [](Reading r, std::string_view) {
         // All readings succeed, but Raw and Text alone hand back P. Strict reports bare success,
         // and the default branch covers YesNo and Reminder, which have no text to give here.
         switch (r) {
           case Reading::Raw: return Outcome{true, "P"};
           case Reading::Strict: return Outcome{true, ""};
           case Reading::Text: return Outcome{true, "P"};
           default: return Outcome{true, ""};
         }
       }},
      {"reminder", [](OpenServiceTest& t) { t.AnswerAll(300, 200, "R", "E"); },
       [](Reading r, std::string_view) {
         // With 300/200, Raw passes the reply on as it came, and Strict and Text fail with R, the
         // result text. Reminder gives E, the error text, even though errorCode itself is 200.
         switch (r) {
           case Reading::Raw: return Outcome{true, "R"};
           case Reading::Strict:
           case Reading::Text: return Outcome{false, "R"};
           case Reading::YesNo: return Outcome{false, ""};
           case Reading::Reminder: return Outcome{false, "E"};
         }
         // The switch has no default, so the lambda needs a return after it.
         return Outcome{};
       }},
      {"rejected", [](OpenServiceTest& t) { t.AnswerAll(200, 500, "R", "E"); },
       [](Reading r, std::string_view) {
         // A resultCode of 200 is not enough. With 200/500 Strict and Text fail with E, the text
         // of the code that failed, where 300/200 gave them R.
         switch (r) {
           case Reading::Raw: return Outcome{true, "R"};
           case Reading::Strict:
           case Reading::Text: return Outcome{false, "E"};
           default: return Outcome{false, ""};
         }
       }},
      {"envelope refused",
       [](OpenServiceTest& t) { t.ReplyAll({200, fakecloud::EnvelopeText(401, "null", "x")}); },
       [](Reading r, std::string_view label) {
         // The HTTP status is 200 but the envelope's code is 401, so there is no result to read
         // and even Raw fails. The label and the envelope's message x go into the text, which ends
         // in a space.
         if (r == Reading::YesNo || r == Reading::Reminder) return Outcome{false, ""};
         return Outcome{false, "服务器【" + std::string(label) + "】错误:x "};
       }},
      {"data null", [](OpenServiceTest& t) { t.ReplyAll({200, fakecloud::EnvelopeText(200, "null")}); },
       [](Reading r, std::string_view) {
         // Null data is not a decoding error. Raw returns an empty result, while the other
         // readings find no success code in it and fail without a text.
         if (r == Reading::Raw) return Outcome{true, ""};
         return Outcome{false, ""};
       }},
      {"not the expected JSON",
       [](OpenServiceTest& t) { t.ReplyAll({200, R"({"code":200,"data":{"resultCodeDes":[1]}})"}); },
       [](Reading r, std::string_view label) {
         // resultCodeDes is a list where text is expected, so decoding fails although the envelope
         // says 200. The wording is the same as for an unreachable server.
         if (r == Reading::YesNo || r == Reading::Reminder) return Outcome{false, ""};
         return Outcome{false, "服务器【" + std::string(label) + "】请检网络或服务器是否正常"};
       }},
  };
  for (const auto& c : cases) {
    // Must run before the wrappers, because it replaces the replies of the previous case for all
    // operations.
    c.script(*this);
    for (const auto& w : AllWrappers())
      EXPECT_EQ(w.call(svc, ""), c.want(w.op.How, w.op.Label)) << c.name << ": " << w.op.Code << " " << w.op.Label;
  }
}

TEST_F(OpenServiceTest, UnreachableCloudNamesTheOperation) {
  Endpoints e;
  // A port that was just found free has no listener, so the connection fails without leaving the
  // machine.
  e.Server = "http://127.0.0.1:" + std::to_string(testkit::FreePort());
  SetEndpoints(e);
  for (const auto& w : AllWrappers()) {
    auto got = w.call(svc, "");
    EXPECT_FALSE(got.ok);
    // These two readings drop the reason, so a caller sees no text, while the other three name the
    // operation by its label.
    if (w.op.How == Reading::YesNo || w.op.How == Reading::Reminder)
      EXPECT_EQ(got.text, "");
    else
      EXPECT_EQ(got.text, "服务器【" + std::string(w.op.Label) + "】请检网络或服务器是否正常");
  }
}

TEST_F(OpenServiceTest, BodiesAsSent) {
  AnswerAll(200, 200, "", "");
  (void)svc.CheckWorkerState("", WorkerReq{"w1", 0});
  (void)svc.QueryWorkerQueue("", "12");
  (void)svc.AddClock("W9", AddClockReq{"R1", "CW1", "G1", "W9", 1.5f});
  (void)svc.GroupReceive("", GroupReceiveDTO{{"H1"}, {}, "星澜台", "S12", "K7"});
  auto sent = RecordedOperations(cloud);
  // The checks below index the requests in the order of the calls above, so their number must be
  // right first.
  ASSERT_EQ(sent.size(), 4u);

  // The whole envelope, key by key in order, with the record as an escaped JSON string.
  auto body = OJson::parse(sent[0].request.body);
  // OJson keeps keys as they were written, which makes their order comparable; nlohmann::json
  // would sort them.
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"operationType", "operationValue", "operatorId", "shopId", "platformType"}));
  EXPECT_TRUE(body["operationValue"].is_string());
  EXPECT_EQ(sent[0].value, R"({"workerID":"w1","workerMode":0})");
  // Parsing removes the escapes, so the raw body is searched to show that the record travels as a
  // string and not as a nested object.
  EXPECT_NE(sent[0].request.body.find(R"(\"workerID\":\"w1\")"), std::string::npos);
  // An empty operator id is sent under its key rather than left out.
  EXPECT_EQ(body["operatorId"], "");

  EXPECT_EQ(sent[1].value, "12");  // the shop id itself, not a record
  EXPECT_EQ(OJson::parse(sent[2].value),
            OJson::parse(R"({"receiveId":"R1","consumeWorkerId":"CW1","goodsID":"G1","workerId":"W9","amount":1.5})"));
  EXPECT_EQ(sent[3].value,
            R"({"handBrandIds":["H1"],"receives":null,"userId":"星澜台","shopId":"S12","platformType":"K7"})");
}

TEST_F(OpenServiceTest, CleaningReminderReading) {
  struct Case {
    int result, error;
    Outcome want;
  };
  // A resultCode of 300 gives the reminder whatever errorCode says, so 300/500 and 300/200 both
  // yield E. Otherwise both codes count: 250/200 is done just like 200/200, while 400/200 and
  // 200/500 fail without text.
  for (const auto& c : std::vector<Case>{{300, 500, {false, "E"}},
                                         {300, 200, {false, "E"}},
                                         {400, 200, {false, ""}},
                                         {250, 200, {true, ""}},
                                         {200, 200, {true, ""}},
                                         {200, 500, {false, ""}}}) {
    // 131 is the code that UpdateCleanBill sends, so the scripted reply reaches the call below.
    AnswerOperation(cloud, 131, c.result, c.error, "R", "E");
    EXPECT_EQ(Of(svc.UpdateCleanBill("", {})), c.want) << c.result << "/" << c.error;
  }
}

TEST_F(OpenServiceTest, TransferReceiveHasItsOwnEndpoint) {
  // The transfer posts its record directly as the body, with no operation code or escaped string
  // around it. Success depends on the envelope's code, so the data text has no effect.
  cloud.SetJSON("POST", "/api/k7/transfer-receive", R"({"code":200,"data":"ignored","msg":""})");
  // isContinueHandbrand, UserID and the room and hand-brand fields stay unset here, yet the
  // expected body holds them as false or empty strings.
  ReceiveTransferReq req;
  req.OldReceive = {"R1", 3};
  req.NewReceive = {"R2", 0};
  req.ConsumeIDs = {"C1"};
  req.ShopID = "S12";
  EXPECT_TRUE(svc.TransferReceive(req).ok());
  auto sent = cloud.Requests("POST", "/api/k7/transfer-receive");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(OJson::parse(sent[0].body),
            OJson::parse(R"({"oldReceive":{"id":"R1","version":3},"newReceive":{"id":"R2","version":0},
                "consumeIds":["C1"],"isContinueHandbrand":false,"userId":"","shopId":"S12","roomId":"",
                "handBrandId":""})"));

  // The error text is the bare message x, without the label that the coded operations add.
  cloud.SetJSON("POST", "/api/k7/transfer-receive", R"({"code":500,"msg":"x"})");
  EXPECT_EQ(svc.TransferReceive(req).ErrorText(), "x");

  Endpoints e;
  e.Server = "http://127.0.0.1:" + std::to_string(testkit::FreePort());
  SetEndpoints(e);
  auto text = svc.TransferReceive(req).ErrorText();
  EXPECT_TRUE(text.starts_with("服务【转单】 发生错误 ")) << text;
  // The middle of the text comes from the transport and can vary by platform. The prefix already
  // ends in a space, so a size above prefix plus one demands at least one character of reason
  // before the closing space.
  EXPECT_GT(text.size(), std::string("服务【转单】 发生错误 ").size() + 1);
  EXPECT_TRUE(text.ends_with(" "));
}

TEST_F(OpenServiceTest, DemoVenueAnswersEveryOperationAsDone) {
  ASSERT_TRUE(cloud.LoadVenue(testkit::SourceDir() + "/tools/fakecloud/venues/demo").ok());
  for (const auto& w : AllWrappers()) {
    EXPECT_TRUE(w.call(svc, "W8001").ok) << w.op.Label;
    // Requests pile up over this loop, so they are filtered by code to find the one this wrapper
    // sent.
    auto sent = RecordedOperations(cloud, w.op.Code);
    ASSERT_EQ(sent.size(), 1u) << w.op.Label;
  }
  // List payloads are JSON inside the text.
  auto queue = svc.QueryWorkerQueue("", "1001");
  ASSERT_TRUE(queue.ok());
  EXPECT_TRUE(nlohmann::json::parse(queue.value()).is_array());
  // This payload is bare text, unlike the queue above, which has to be parsed once more.
  EXPECT_EQ(svc.CreateReceive("", {}).value(), "B1001");
}

}  // namespace
}  // namespace vdr::service
