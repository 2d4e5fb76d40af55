// Dispatch, reservations and the staff clock list over the real binary: a floor manager's
// card opens the room's one bill at terminal 1, then the terminal's commands and keys go to
// the cloud as front-desk operations and come back as boxes and screens.
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/e2e/work/workflow_e2e.h"
#include "vodaderav/send/gbk.h"

namespace vdr::e2e {
namespace {

using namespace std::chrono_literals;
using fakecloud::AnswerOperation;
using fakecloud::OperationReplyText;
using fakecloud::Reply;
using fakecloud::ScriptOperation;
using fakecloud::workflow::kFloorManager6;
using fakecloud::workflow::kRoomV01;
using fakecloud::workflow::LocalDateTime;
using nlohmann::json;

// Acts as a room terminal against the running service and checks both sides: the boxes and screens
// that return on the bus, and the operations the fake cloud recorded. A test scripts the cloud's
// answers, starts the service, then opens the room's bill with a staff card; the commands and keys
// that follow rely on that opened bill and are recorded under the card holder's id. The send
// helpers note the length of the message log before sending, so that an older message cannot pass
// for the answer. What one reply delivers, such as waits or a reservation row, must reappear in
// the next operation, and this is how the tests see that the service keeps state between steps.
constexpr uint8_t kCommandDispatch = 0x13, kCommandBookReservation = 0x19, kCommandClockList = 0x46,
                  kCommandQueryReservations = 0x47;

class RoomCommands : public WorkflowVenue {
 protected:
  // The room's one bill: a running clock of technician 8002 on the foot bath (G001).
  void OneBill() {
    // The start lies 20 minutes back and the end is empty, so of the 60 minutes about 40 remain
    // and the clock counts as running. The ids return in later checks: CW1 as consumeWorkerID,
    // B1001 as receiveId and G001 as the item.
    json line = {{"id", "L1"},        {"goodsId", "G001"},     {"goodsName", "足浴"},
                 {"goodsType1ID", "GT1-02"}, {"amount", 1},     {"startTimes", 60},
                 {"startDatetime", LocalDateTime(-20)}, {"endDatetime", ""}, {"receiveId", "B1001"},
                 {"consumeWorkers", {{{"id", "CW1"}, {"consumeId", "L1"}, {"receiveId", "B1001"},
                                      {"headshipType", 0}, {"workerId", "W8002"}, {"workerShowId", "8002"}}}}};
    json bill = {{"id", "B1001"}, {"roomId", "R001"}, {"roomShowId", "V01"}, {"version", 1},
                 {"shopId", "1001"}, {"consumes", {line}}};
    // Operation 30 reads bills. The answer is an array even for a single bill.
    AnswerOperation(cloud, 30, 200, 200, json::array({bill}).dump());
  }
  // Opens the operation with the floor manager's card; true once the terminal answered.
  bool Open() {
    // Taken before the swipe; an answer arriving between the swipe and a later mark would be
    // skipped.
    const size_t from = Mark();
    if (!Card(kRoomV01, kFloorManager6).ok()) return false;
    // The empty command list leaves open which kind of message answers; one message is enough.
    return !Await(from, kRoomV01, {}, 1).empty();
  }
  // A failed send and a box that never comes both end in an empty optional, so callers assert the
  // result before reading it.
  std::optional<gatewaysim::Box> CommandBox(uint8_t command, const gatewaysim::Bytes& payload) {
    const size_t from = Mark();
    if (!gateway->SendCommand(0, kRoomV01, command, payload).ok()) return std::nullopt;
    return AwaitBox(from, kRoomV01);
  }
  std::optional<gatewaysim::Box> KeyBox(uint8_t key) {
    const size_t from = Mark();
    if (!Key(kRoomV01, key).ok()) return std::nullopt;
    return AwaitBox(from, kRoomV01);
  }
  // The recorded value is JSON text. Text that does not parse throws, which fails the test.
  static json ValueOf(const fakecloud::RecordedOperation& op) { return json::parse(op.value); }
};

// The first attempt is answered with a warning and a list of waits. Confirming must send the same
// dispatch again, this time with the check flag set and those waits handed back.
TEST_F(RoomCommands, DispatchConfirmedWithTheStoredWaits) {
  OneBill();
  // The replies are used in order: 300 with the waits for the first request, 200 with the
  // dispatched worker for the repeat.
  ScriptOperation(cloud, 1,
                  {Reply{200, OperationReplyText(300, 200,
                                                 R"({"warnMsg":"","waits":[{"headshipName":"技师","remainMinutes":15,)"
                                                 R"("priorCount":2}]})")},
                   Reply{200, OperationReplyText(200, 200, R"([{"goodsName":"足浴","workerShowId":"8002"}])")}});
  Start();
  ASSERT_TRUE(Open()) << service->Stdout();

  auto warning = CommandBox(kCommandDispatch, {1, 1, 1, 0, 0});  // foot bath, one man
  ASSERT_TRUE(warning);
  // The first row is composed from the scripted wait: headshipName, then remainMinutes 15, then
  // priorCount 2.
  EXPECT_EQ(warning->Shown(), (std::vector<std::string>{"技师 需等15分,店内2人排队", "是否继续操作？"}));
  // The number behind a caption is what the terminal sends when that key is pressed, so 132 is the
  // key used in the next step.
  EXPECT_EQ(warning->Key("确认"), 132);
  EXPECT_EQ(warning->Key("取消"), 0);

  auto done = KeyBox(132);
  ASSERT_TRUE(done) << service->Stdout();
  EXPECT_EQ(done->Shown(), (std::vector<std::string>{"足浴 派工成功 工号8002"}));

  auto ops = Operations(1);
  ASSERT_EQ(ops.size(), 2u);
  // The command messages name no operator; W9002 comes from the card swiped in Open and has to
  // hold for the repeat as well.
  for (const auto& op : ops) EXPECT_EQ(op.operatorId, "W9002");
  auto first = ValueOf(ops[0]), second = ValueOf(ops[1]);
  EXPECT_EQ(first["receiveId"], "B1001");
  EXPECT_EQ(first["isCheckDispatchWorker"], false);
  EXPECT_EQ(first["details"][0]["goodsId"], "G001");
  EXPECT_EQ(first["details"][0]["maleAmount"], 1);
  EXPECT_EQ(second["isCheckDispatchWorker"], true);
  ASSERT_EQ(second["waits"].size(), 1u);
  // The key press carried only 132, so the 15 can only come from the waits the service kept from
  // the first reply.
  EXPECT_EQ(second["waits"][0]["remainMinutes"], 15);
  EXPECT_EQ(ops[1].request.path, ops[0].request.path);
}

// The query has to come first: the booking command carries three small numbers and no ids, so the
// reservation and the worker are taken from the row just listed.
TEST_F(RoomCommands, ReservationShownThenBookedAsANamedClock) {
  OneBill();
  cloud.SetJSON("GET", "/api/k7/destine_order/search/get",
                fakecloud::EnvelopeText(200, R"([{"workerArchiveId":"W8002","workerId":"8002",)"
                                             R"("startDateTime":"2026-05-20T09:30:00+08:00","suretel":"13812345678",)"
                                             R"("name":"张三","destineId":"D77"}])"));
  AnswerOperation(cloud, 2, 200, 200, "");
  Start();
  ASSERT_TRUE(Open()) << service->Stdout();

  size_t from = Mark();
  // The job number travels two digits to a byte, padded with FF: 80 02 FF becomes the key 8002
  // checked below.
  ASSERT_TRUE(gateway->SendCommand(0, kRoomV01, kCommandQueryReservations, {0x00, 0x80, 0x02, 0xFF}).ok());
  auto screen = Await(from, kRoomV01, {0x0E}, 1);
  ASSERT_EQ(screen.size(), 1u) << service->Stdout();
  auto raw = gateway->Messages();
  std::string bytes;
  // Await returns a rendered form of the messages, so the time bytes are looked up in the raw log,
  // starting at the same mark.
  for (size_t i = from; i < raw.size(); ++i)
    if (raw[i].address == kRoomV01 && raw[i].data[0] == 0x0E) bytes = gatewaysim::Hex(raw[i].data);
  // Hours and minutes are plain binary numbers: 0x09 is 9 and 0x1E is 30.
  EXPECT_NE(bytes.find(" 09 1E "), std::string::npos) << bytes;  // 09:30
  auto query = cloud.Requests("GET", "/api/k7/destine_order/search/get");
  ASSERT_EQ(query.size(), 1u);
  EXPECT_EQ(query[0].Query("mode"), "0");
  EXPECT_EQ(query[0].Query("key"), "8002");

  auto booked = CommandBox(kCommandBookReservation, {0, 1, 1});
  ASSERT_TRUE(booked) << service->Stdout();
  EXPECT_EQ(booked->Shown(), (std::vector<std::string>{"点钟 8002 成功！"}));
  auto ops = Operations(2);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].operatorId, "W9002");
  auto v = ValueOf(ops[0]);
  EXPECT_EQ(v["clockType"], 2);
  // D77 and W8002 stem from the reservation row, while G001 and B1001 below stem from the open
  // bill; the booking joins the two.
  EXPECT_EQ(v["destineOrderId"], "D77");
  EXPECT_EQ(v["workerID"], "W8002");
  EXPECT_EQ(v["goodsId"], "G001");
  EXPECT_EQ(v["receiveId"], "B1001");
}

TEST_F(RoomCommands, EndingARowFromTheClockListThenTheRoomTask) {
  OneBill();
  AnswerOperation(cloud, 9, 200, 200, "");
  Start();
  ASSERT_TRUE(Open()) << service->Stdout();
  size_t from = Mark();
  // The clock list screen is requested and awaited first, because the command that follows acts on
  // a row of it.
  ASSERT_TRUE(gateway->SendScreenCode(0, kRoomV01, 8).ok());
  ASSERT_FALSE(Await(from, kRoomV01, {0x32}, 1).empty()) << service->Stdout();

  const size_t billReads = Operations(30).size();
  auto ended = CommandBox(kCommandClockList, {4, 0, 0, 0, 0});
  // Read only after the box was seen, so the time measured from here is a little shorter than the
  // real delay. That is why the check below asks for 2500 ms and not for the full 3 s.
  const auto endedAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(ended) << service->Stdout();
  EXPECT_EQ(ended->rows[0], "8002下钟成功");
  auto ops = Operations(9);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].operatorId, "W9002");
  auto v = ValueOf(ops[0]);
  EXPECT_EQ(v["consumeWorkerID"], "CW1");
  EXPECT_EQ(v["mode"], 1);
  EXPECT_EQ(v["receiveId"], "B1001");

  // The room task "下钟" runs 3 s later: it reads the room's bills to see whether all ended.
  std::this_thread::sleep_for(1s);
  // Counted after a pause of one second, so that bill reads belonging to the ending itself are
  // included and not mistaken for the delayed task.
  const size_t before = Operations(30).size();
  // Polls for one more bill read and gives up 8 s after the ending, so a task that never runs
  // fails the check below instead of hanging.
  while (Operations(30).size() == before && std::chrono::steady_clock::now() - endedAt < 8s)
    std::this_thread::sleep_for(20ms);
  EXPECT_GT(Operations(30).size(), before);
  // Guards against a task that runs at once: the additional read must not come before the delay
  // has nearly passed.
  EXPECT_GE(std::chrono::steady_clock::now() - endedAt, 2500ms);
  EXPECT_GE(before, billReads);
}

}  // namespace
}  // namespace vdr::e2e
