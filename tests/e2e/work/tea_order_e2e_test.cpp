// A tea order keyed in on a room terminal over the real binary: the order reaches the cloud
// and each ordered item is announced at the assistant server of the desk PCs.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "qellib/common/utils/utils.h"
#include "tests/e2e/work/workflow_e2e.h"
#include "tools/assistantsim/assistantsim.h"

namespace vdr::e2e {
namespace {

using namespace fakecloud::workflow;
using Rows = std::vector<std::string>;

class TeaOrders : public WorkflowVenue {
 protected:
  void SetUp() override {
    WorkflowVenue::SetUp();
    auto s = assistantsim::Server::Start();
    ASSERT_TRUE(s.ok());
    assistant = std::move(s).value();
    extraConfig = ",\"TCP\":{\"Host\":\"127.0.0.1\",\"Port\":\"" + std::to_string(assistant->Port()) + "\"}";
    cloud.SetJSON("GET", "/api/k7/receive/handbrand/activated", fakecloud::EnvelopeText(200, "1"));
    // The tea set-up of the first floor (room V01's) names two cards; the plain one another.
    cloud.SetJSON("GET", "/api/k7/sound/get",
                  R"({"code":200,"msg":"","data":[{"autoId":"S1","name":"前台","soundName":"声卡A","shopId":"1001",)"
                  R"("computerName":"FRONT-PC","available":1},{"autoId":"S2","name":"楼层","soundName":"声卡B",)"
                  R"("shopId":"1001","computerName":"FLOOR-PC","available":1}]})");
    cloud.SetJSON("GET", "/api/k7/sound/setup/get",
                  R"({"code":200,"msg":"","data":[{"autoId":3,"type":"茶水-一楼","sounds":"S2,S1","shopId":"1001",)"
                  R"("time":2,"palyType":0,"remark":""},{"autoId":4,"type":"茶水","sounds":"S1","shopId":"1001",)"
                  R"("time":1,"palyType":0,"remark":""}]})");
  }

  // Starts the service and answers the link's probe, so that jobs may travel.
  void StartLinked(const std::string& shopParameters) {
    Start(shopParameters);
    ASSERT_TRUE(assistant->WaitConnections(1, std::chrono::seconds(30)));
    ASSERT_TRUE(assistant->Send("WHOISQEL\r\n"));
    ASSERT_TRUE(assistant->WaitLines(1));
  }

  // Wristband 12 with its bill at room terminal V01: the context a tea order needs.
  void BandWithBill() {
    Bill bill;
    bill.HandbrandID = kBand12.id;
    bill.HandbrandShowID = kBand12.showId;
    AnswerBills(cloud, {{kBand12.id, {bill}}});
    size_t from = Mark();
    ASSERT_TRUE(gateway->SendCard(0, kRoomV01, kBand12.card).ok());
    auto box = AwaitBox(from, kRoomV01);
    ASSERT_TRUE(box);
    ASSERT_EQ(box->Shown(), (Rows{"【手牌12】验证成功", "刷领班卡操作.."}));
  }

  // The jobs after the probe's answer, each as "card|command|text", sorted (concurrent
  // announcements arrive in no fixed order).
  std::vector<std::string> Jobs(size_t n) {
    EXPECT_TRUE(assistant->WaitLines(1 + n));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<std::string> out;
    const auto lines = assistant->Lines();
    for (size_t i = 1; i < lines.size(); ++i) {
      auto [job, ok] = utils::GBKDecoder(lines[i]);
      EXPECT_TRUE(ok);
      auto field = [&](const std::string& name) {
        const auto open = "<" + name + ">", close = "</" + name + ">";
        auto b = job.find(open), e = job.find(close);
        return b == std::string::npos || e == std::string::npos ? std::string("?")
                                                                 : job.substr(b + open.size(), e - b - open.size());
      };
      auto text = utils::Base64Decode(field("Content"));
      out.push_back(field("SoundDevice") + "|" + field("Command") + "|" + (text.ok() ? text.value() : "?"));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::unique_ptr<assistantsim::Server> assistant;
};

TEST_F(TeaOrders, EachItemIsAnnouncedOnTheRoomsFloorCards) {
  StartLinked(R"({"enableHandBrandActivate":false,"isTeaAworkToSpeak":true,"teaAworkToSpeak":"[房间]要[数量]份[项目]"})");
  BandWithBill();
  size_t from = Mark();
  // Tea category 2: item 1 (green tea, "lv cha") twice, item 2 (fruit) once.
  ASSERT_TRUE(gateway->SendCommand(0, kRoomV01, 0x10, {2, 1, 2, 2, 2, 1}).ok());
  auto box = AwaitBox(from, kRoomV01);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->Shown(), (Rows{"点茶水成功!"}));
  auto orders = Operations(11);
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(orders[0].value)["details"],
            nlohmann::json::parse(R"([{"goodsId":"G003","amount":2},{"goodsId":"G004","amount":1}])"));

  EXPECT_EQ(Jobs(4), (std::vector<std::string>{"声卡A|20|V零一要一份guo pan", "声卡A|20|V零一要二份lv cha",
                                               "声卡B|20|V零一要一份guo pan", "声卡B|20|V零一要二份lv cha"}));
}

TEST_F(TeaOrders, WithoutTheSpokenTemplateTheFixedContentIsSent) {
  StartLinked(R"({"enableHandBrandActivate":false,"isTeaAworkToSpeak":false})");
  BandWithBill();
  size_t from = Mark();
  ASSERT_TRUE(gateway->SendCommand(0, kRoomV01, 0x10, {2, 1, 1}).ok());
  ASSERT_TRUE(AwaitBox(from, kRoomV01));
  EXPECT_EQ(Jobs(2), (std::vector<std::string>{"声卡A|20|QelRoomcallTeaSmart", "声卡B|20|QelRoomcallTeaSmart"}));
}

}  // namespace
}  // namespace vdr::e2e
