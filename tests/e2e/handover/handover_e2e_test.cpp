// Many hand-overs in a row on the real binary in normal mode (slow: a whole start of the
// service per round).
#include "tests/e2e/rest/update_fixture.h"

namespace vdr::resttest {
namespace {

// Hand-overs with the plain restart.sh, one after the other: each new instance ends the one
// before and takes its ports, also while they are still closing.
TEST_F(WayBack, TwentyHandOversInARowAllTakeOver) {
  service = StartAs(Restart::kPlain);
  std::vector<std::unique_ptr<testkit::Process>> instances;
  for (int round = 1; round <= 20; ++round) {
    SCOPED_TRACE(round);
    const int before = PidIn(tmp / "app.pid");
    // As the watcher runs it: restart.sh with /bin/sh in the working folder.
    instances.push_back(Launch({"bin/restart.sh"}, env, "/bin/sh"));
    for (int k = 0; k < 1000 && (PidIn(tmp / "app.pid") == before || !Serves(0s)); ++k) std::this_thread::sleep_for(20ms);
    ASSERT_NE(PidIn(tmp / "app.pid"), before) << Logs();
    ASSERT_TRUE(Serves(20s)) << Logs();
    ASSERT_TRUE(instances.back()->Running()) << instances.back()->Stderr();
  }
  // No start failed on a port of the instance it ended.
  for (const char* fatal : {"端口 error listen", "开启rest服务失败", "开启管理服务失败"})
    EXPECT_EQ(Logs().find(fatal), std::string::npos) << Logs();
}

}  // namespace
}  // namespace vdr::resttest
