// Request records of the front-desk operations: keys, their order and casing, number
// forms and empty lists, compared as parsed JSON and as key sequences.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qellib/common/jsonx/jsonx.h"
#include "vodaderav/service/operating_dto.h"
#include "vodaderav/service/operation_codes.h"

namespace vdr::service {
namespace {

using jsonx::OJson;

// Iteration follows the written order, so a swapped pair of keys shows up. This would not work
// with a JSON type that sorts its keys.
std::vector<std::string> Keys(const OJson& j) {
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

template <class T>
OJson Parsed(const T& rec) {
  // Goes through the text that OperationValueText produces, so the cases check the serialised
  // record and not an intermediate JSON value.
  return OJson::parse(OperationValueText(rec));
}

// The record is already encoded when the case is built, which lets one table hold records of
// unrelated types.
struct KeyCase {
  const char* name;
  OJson encoded;
  std::vector<std::string> keys;
};

// Default records are enough, because empty and zero fields still write their keys. The casing is
// uneven and must stay so: AddClockReq has goodsID beside workerId, DeliveryTeaReq has ID beside
// room_id, and RemindSchemeDTO starts its keys with capitals. Making them uniform would break this
// table.
TEST(OperatingRecords, KeysInDeclaredOrderWithTheCloudsCasing) {
  const std::vector<KeyCase> cases = {
      {"ReceiveDTO", Parsed(ReceiveDTO{}), {"roomId", "handbrandId", "groupId", "destineId", "expenseCardCode"}},
      {"AddPlanClockDTO", Parsed(AddPlanClockDTO{}), {"receiveId", "isCheckDispatchWorker", "details", "waits"}},
      {"AddPlanClockDetailDTO", Parsed(AddPlanClockDetailDTO{}),
       {"goodsId", "anyAmount", "femaleAmount", "maleAmount", "headShipLevel"}},
      {"WaitDTO", Parsed(WaitDTO{}), {"headshipId", "headshipName", "priorCount", "remainMinutes"}},
      {"AppointClockReq", Parsed(AppointClockReq{}),
       {"receiveId", "roomId", "goodsId", "workerID", "clockType", "amount", "waitMinutes", "destineOrderId",
        "isChangeWorker", "changeWorkerHeadShipId", "changeConsumeWorkerId"}},
      {"ChangeNamedClockReq", Parsed(ChangeNamedClockReq{}),
       {"receiveId", "consumeWorkerId", "workerID", "mode", "isWaited", "waitMinutes"}},
      {"ChangePlanClockReq", Parsed(ChangePlanClockReq{}), {"receiveId", "consumeWorkerId", "changeSex"}},
      {"ChangeGoodsClockReq", Parsed(ChangeGoodsClockReq{}),
       {"receiveId", "consumeWorkerId", "changeGoodsID", "handBrandID", "roomID", "mode"}},
      {"WorkerReq", Parsed(WorkerReq{}), {"workerID", "workerMode"}},
      {"BackConsumptionReq", Parsed(BackConsumptionReq{}), {"receiveId", "consumeID"}},
      {"AddClockReq", Parsed(AddClockReq{}), {"receiveId", "consumeWorkerId", "goodsID", "workerId", "amount"}},
      {"ModifyConsumeTimeReq", Parsed(ModifyConsumeTimeReq{}),
       {"receiveId", "consumeWorkerID", "workerID", "roomID", "handBrandID", "mode"}},
      {"AddConsumeSpiceReq", Parsed(AddConsumeSpiceReq{}), {"receiveId", "workerId", "details"}},
      {"AddTeaConsumeReq", Parsed(AddTeaConsumeReq{}), {"receiveId", "seat", "details"}},
      {"AddGoodsDetailReq", Parsed(AddGoodsDetailReq{}), {"goodsId", "amount"}},
      {"NextWorkReq", Parsed(NextWorkReq{}), {"shopId", "workerId"}},
      {"DeliveryTeaReq", Parsed(DeliveryTeaReq{}), {"ID", "receiveId", "room_id", "teaType", "mode"}},
      {"RoomDepurateReq", Parsed(RoomDepurateReq{}), {"roomID", "mode", "roomType"}},
      {"GroupReceiveDTO", Parsed(GroupReceiveDTO{}), {"handBrandIds", "receives", "userId", "shopId", "platformType"}},
      {"BillReceiveDTO", Parsed(BillReceiveDTO{}), {"id", "version"}},
      {"QueryBillReq", Parsed(QueryBillReq{}), {"keyType", "keyID"}},
      {"RoomStateReq", Parsed(RoomStateReq{}), {"roomId", "state"}},
      {"ChangeRoomReq", Parsed(ChangeRoomReq{}), {"receiveId", "roomId", "newRoomID", "destineOrderId"}},
      {"GetClientInfoReq", Parsed(GetClientInfoReq{}), {"keyType", "keyID"}},
      {"ReceiveClientInfoDTO", Parsed(ReceiveClientInfoDTO{}), {"receiveId", "clientId"}},
      {"QueryConsumeReq", Parsed(QueryConsumeReq{}), {"shopId", "roomId"}},
      {"RemindSchemeDTO", Parsed(RemindSchemeDTO{}), {"RoomID", "WorkerID", "ShopID", "IsUpdateRoom", "Type"}},
      {"K7CallDTO", Parsed(K7CallDTO{}), {"roomId", "callType", "workerId"}},
      {"WorkerApplyOverTimeReq", Parsed(WorkerApplyOverTimeReq{}), {"workerId", "shopId", "isApplyOverTime"}},
      {"AddRoomCheckLogReq", Parsed(AddRoomCheckLogReq{}), {"workerId", "roomId", "receiveId", "type", "shopId"}},
      {"AddGateConsumeReq", Parsed(AddGateConsumeReq{}), {"receiveId", "gateIndex"}},
      {"ReceiveTransferReq", Parsed(ReceiveTransferReq{}),
       {"oldReceive", "newReceive", "consumeIds", "isContinueHandbrand", "userId", "shopId", "roomId", "handBrandId"}},
      {"OpenOperatingDTO", Parsed(OpenOperatingDTO{}),
       {"operationType", "operationValue", "operatorId", "shopId", "platformType"}},
  };
  // A mismatch does not stop the loop, so the name tells which records differ.
  for (const auto& c : cases) EXPECT_EQ(Keys(c.encoded), c.keys) << c.name;
}

TEST(OperatingRecords, EmptyListsAreNullAndFilledListsKeepTheirElements) {
  auto empty = Parsed(GroupReceiveDTO{});
  // Indexing a non-const object adds null under a missing key, so these lines speak for the value
  // alone. That the keys are written at all is covered by the key-order test.
  EXPECT_TRUE(empty["handBrandIds"].is_null());
  EXPECT_TRUE(empty["receives"].is_null());
  EXPECT_TRUE(Parsed(AddPlanClockDTO{})["details"].is_null());
  EXPECT_TRUE(Parsed(AddPlanClockDTO{})["waits"].is_null());
  EXPECT_TRUE(Parsed(AddTeaConsumeReq{})["details"].is_null());
  EXPECT_TRUE(Parsed(AddConsumeSpiceReq{})["details"].is_null());
  EXPECT_TRUE(Parsed(ReceiveTransferReq{})["consumeIds"].is_null());

  // The braces fill fields by position: {"R1", 0} is one entry of receives with id R1 and version
  // 0. The comparison is on text, so it also fixes the key order and shows that version 0 is
  // written.
  GroupReceiveDTO g{{"H1", "H2"}, {{"R1", 0}}, "星澜台", "S1", "K7"};
  EXPECT_EQ(OperationValueText(g),
            R"({"handBrandIds":["H1","H2"],"receives":[{"id":"R1","version":0}],"userId":"星澜台",)"
            R"("shopId":"S1","platformType":"K7"})");

  // Position matters here too, and swapped numbers would still compile: {"G1", 1, 2, 0, 0} sets
  // goodsId, anyAmount 1, femaleAmount 2, maleAmount 0 and headShipLevel 0. The wait entry reads
  // as priorCount 3 and remainMinutes 15.
  AddPlanClockDTO plan{"R1", true, {{"G1", 1, 2, 0, 0}}, {{"H", "技师", 3, 15}}};
  EXPECT_EQ(Parsed(plan), OJson::parse(R"({"receiveId":"R1","isCheckDispatchWorker":true,
      "details":[{"goodsId":"G1","anyAmount":1,"femaleAmount":2,"maleAmount":0,"headShipLevel":0}],
      "waits":[{"headshipId":"H","headshipName":"技师","priorCount":3,"remainMinutes":15}]})"));
}

TEST(OperatingRecords, SinglePrecisionAmountsInTheirShortestForm) {
  struct Case {
    float amount;
    const char* text;
  };
  for (const auto& c : std::vector<Case>{{1.0f, "1"}, {2.0f, "2"}, {0.5f, "0.5"}, {0.1f, "0.1"}, {1.3f, "1.3"},
                                         {0.0f, "0"}, {-1.5f, "-1.5"}}) {
    AddClockReq r{"R", "CW", "G", "W", c.amount};
    auto text = OperationValueText(r);
    // Compared as text on purpose: once parsed, 1 and 1.0 are equal numbers, and a changed number
    // form would go unnoticed.
    EXPECT_EQ(text, std::string(R"({"receiveId":"R","consumeWorkerId":"CW","goodsID":"G","workerId":"W","amount":)") +
                        c.text + "}")
        << c.amount;
  }
}

TEST(OperatingRecords, WorkerRequestAsTheCloudReadsIt) {
  // A workerMode of 0 is written out, so zero reaches the cloud as a value and not as a missing
  // key.
  EXPECT_EQ(OperationValueText(WorkerReq{"w1", 0}), R"({"workerID":"w1","workerMode":0})");
  EXPECT_EQ(OperationValueText(RemindSchemeDTO{"R1", "W1", "S1", false, 2}),
            R"({"RoomID":"R1","WorkerID":"W1","ShopID":"S1","IsUpdateRoom":false,"Type":2})");
  EXPECT_EQ(OperationValueText(DeliveryTeaReq{"L1", "R1", "RM", 1, 0}),
            R"({"ID":"L1","receiveId":"R1","room_id":"RM","teaType":1,"mode":0})");
}

TEST(OperatingRecords, ResultDecodesWithoutRegardToCaseAndFailsOnWrongTypes) {
  OpenResultDTO r;
  // Upper case, lower case and the declared casing each reach their field within one reply.
  ASSERT_TRUE(jsonx::DecodeText(R"({"RESULTCODE":300,"errorcode":200,"resultCodeDes":"x"})", r).ok());
  EXPECT_EQ(r.ResultCode, 300);
  EXPECT_EQ(r.ErrorCode, 200);
  EXPECT_EQ(r.ResultCodeDes, "x");
  OpenResultDTO bad;
  // A list in a text field is an error, not an empty text. The operation tests use the same kind
  // of reply to provoke the text for unreadable answers.
  EXPECT_FALSE(jsonx::DecodeText(R"({"resultCodeDes":[1,2]})", bad).ok());
}

// The codes have gaps, so a position in the table is not a code: entry 20 has code 20, but entry
// 21 has code 30. Comparing the whole sequence fixes the order and, as the expected numbers all
// differ, also rules out duplicates. A new operation changes the count and this list together.
TEST(OperationCodes, FortyFourDistinctCodesWithTheirLabels) {
  const auto& all = AllOperations();
  ASSERT_EQ(all.size(), 44u);
  std::vector<int> codes;
  for (const auto& o : all) codes.push_back(o.Code);
  EXPECT_EQ(codes, (std::vector<int>{0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,
                                     15,  16,  17,  18,  19,  20,  30,  31,  32,  33,  34,  36,  37,  110, 120,
                                     121, 130, 131, 132, 150, 151, 152, 264, 265, 267, 268, 270, 280, 281}));
  // Labels end up between 【 and 】 in the error texts, so changing one, even its slash or space,
  // changes what a caller is shown.
  EXPECT_EQ(op::AppointClock.Label, "点钟/派工");
  EXPECT_EQ(op::UpdateApplyOverTime.Label, "申请/取消 加班");
  // The reading is part of the table entry. For this operation it is what turns a 300 into a
  // reminder text.
  EXPECT_EQ(op::UpdateCleanBill.How, Reading::Reminder);
}

}  // namespace
}  // namespace vdr::service
