// The lockers of the assistant programs over the real binary: the demo venue's wristband
// HB03 behind cabinet card L003, the cloud's operation answers and the wristband's bills.
#include <gtest/gtest.h>

#include "tests/e2e/rest/rest_service.h"
#include "tools/fakecloud/operating.h"

using namespace vdr;
using namespace vdr::resttest;
using testkit::HttpDo;

namespace {

constexpr int kCreateReceive = 0, kUpdatePassword = 20, kGetReceive = 30;

const std::string kWithBand =
    Ok(R"({"id":"HB03","state":"1","cardId":"00a1b2c3d6","showId":"003","cabinetLockCardId":"L003","type":"1"})");

class Lockers : public RestService {
 protected:
  // The wristband's bills as the cloud's bill read answers them.
  void Bills(const std::string& list) {
    cloud.HandleOperation(kGetReceive, [list](const fakecloud::RecordedRequest&, const std::string&) {
      return fakecloud::Reply{200, fakecloud::OperationReplyText(200, 200, list)};
    });
  }
  std::string Locker(const std::string& route, const std::string& query) {
    return HttpDo("GET", port, "/qel-service/cabinet-lock/" + route + "?" + query).body;
  }
};

TEST_F(Lockers, TheCloudsAnswerAndTheWristbandsBillsDecide) {
  auto p = Start();
  EXPECT_EQ(Locker("check", "cabinetCardID=L003"), kWithBand);
  EXPECT_EQ(Locker("check", "cabinetCardID=L999"), Declined("无效手牌"));
  EXPECT_EQ(HttpDo("GET", port, "/qel-service/cabinet-lock/check?cabinetCardID=").status, 500);

  // The cloud refuses to open a bill the wristband already holds: the locker opens.
  fakecloud::AnswerOperation(cloud, kCreateReceive, 500, 200, "", "手牌已开单");
  Bills(R"([{"id":"B1"}])");
  EXPECT_EQ(Locker("open", "cabinetCardID=L003&passWord=1234"), kWithBand);
  // A wristband holding a bill is not collected.
  EXPECT_EQ(Locker("collect", "cabinetCardID=L003"), Declined("手牌内有接待单,不允许收牌"));
  // A password change the cloud refuses is declined, bill or not.
  fakecloud::AnswerOperation(cloud, kUpdatePassword, 500, 200, "", "密码保存失败");
  const std::string changed = Locker("update-password", "cabinetCardID=L003&passWord=99");
  EXPECT_NE(changed.find("\"msg\":\"fail\""), std::string::npos) << changed;
  EXPECT_EQ(changed.find("HB03"), std::string::npos) << changed;

  Bills("[]");
  EXPECT_EQ(Locker("collect", "cabinetCardID=L003"), kWithBand);
}

}  // namespace
