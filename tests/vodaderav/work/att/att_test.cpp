// The attendance push protocol over a real database in a temporary directory.
#include "vodaderav/work/att/att.h"

#include <gtest/gtest.h>

#include "pkg/db/db.h"
#include "pkg/setup/setup.h"
#include "qellib/common/utils/utils.h"
#include "tests/support/testsupport.h"

namespace vdr::att {
namespace {

using namespace std::chrono_literals;

// Starts each test with no known terminals, an opened database and a default configuration, since
// the terminals and the configuration outlive a single test.
class AttTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetForTest();  // the terminals seen are process-wide
    ASSERT_TRUE(db::Setup(false).ok());
    setup::Config = setup::AppConfig{};
    setup::FillDefaults(setup::Config);
  }
  // Members are constructed before SetUp runs, so the temporary directory is already the working
  // directory when the database is opened.
  testkit::TempWorkDir dir_;
  testkit::FakeClockScope clock_;
  testkit::LogCapture logs_;
};

const char* kBase =
    "GET OPTION FROM: A1\nATTLOGStamp=0\nOPERLOGStamp=0\nBIODATAStamp=0\nATTPHOTOStamp=0\n"
    "ErrorDelay=10\nDelay=5\nTimeZone=8\nRealtime=1\n";

TEST_F(AttTest, RegistrationTextAndStoredTerminal) {
  // The fifth value decides about the PushOptions line: "1" adds it to the common text, while "0"
  // or an empty value leaves it out.
  EXPECT_EQ(InitAttInfo({"A1", "o", "83", "2.4", "1", {}}),
            std::string(kBase) +
                "PushOptions=RegDeviceType,FingerFunOn,FaceFunOn,FPVersion,FaceVersion,NetworkType,HardwareId3,"
                "HardwareId5,HardwareId56,LicenseStatus3,LicenseStatus5,LicenseStatus56\n");
  EXPECT_EQ(InitAttInfo({"A1", "o", "83", "2.4", "0", {}}), kBase);
  EXPECT_EQ(InitAttInfo({"A1", "", "", "", "", {}}), kBase);
  EXPECT_TRUE(logs_.Contains("发现考勤机设备: SN=A1  Options=o  Language=83  pushver=2.4 "));
  // Registering also stores the terminal, with the time it was last seen.
  auto stored = local::ZKSmartInfoService().GetBySN("A1");
  ASSERT_TRUE(stored.ok());
  EXPECT_FALSE(stored->LastDateTime.IsZero());
}

TEST_F(AttTest, OneCommandPerPollThenOk) {
  // Two equal commands are both kept, not merged: the first two polls take one each, and the third
  // finds the queue empty and gets OK.
  ASSERT_TRUE(AddCmd(kQueryUsers, "A1").ok());
  ASSERT_TRUE(AddCmd(kQueryUsers, "A1").ok());
  EXPECT_EQ(HeartBeat("A1", "192.168.1.5", "8080"), "C:1:DATA QUERY USERINFO\r\n\r\n");
  EXPECT_EQ(HeartBeat("A1", "192.168.1.5", "8080"), "C:1:DATA QUERY USERINFO\r\n\r\n");
  EXPECT_EQ(HeartBeat("A1", "192.168.1.5", ""), "OK");
  EXPECT_TRUE(logs_.Contains("考勤机心跳请求: SN=A1  服务器IP:192.168.1.5 端口:"));
  EXPECT_EQ(HeartBeat("B2", "h", "1"), "OK");  // no queue at all
}

TEST_F(AttTest, OnlineWhileTheLastPollIsAtMostDelayPlusTwoSecondsOld) {
  EXPECT_TRUE(GetZKSmartOnLineList().empty());
  (void)InitAttInfo({"A1", "o", "83", "2.4", "1", {}});
  (void)HeartBeat("A1", "h", "p");
  // The limit is the delay of 5 seconds plus 2, so 6.5 seconds after the poll the terminal is
  // still online.
  clock_->Advance(6500ms);
  auto list = GetZKSmartOnLineList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].IsOnline);
  EXPECT_EQ(list[0].ZKSmart.Language, "83");  // the registration read from the database
  // Now 7.5 seconds have passed, which is over the limit of 7. The terminal stays in the list,
  // marked as offline.
  clock_->Advance(1000ms);
  list = GetZKSmartOnLineList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].IsOnline);
  (void)HeartBeat("A1", "h", "p");
  EXPECT_TRUE(GetZKSmartOnLineList()[0].IsOnline);
  // list was read before the last poll, so its entry still says offline although the terminal is
  // online again.
  const std::string json = jsonx::Dump(jsonx::Encode(list[0]));
  EXPECT_EQ(json.substr(0, 15), R"({"zkSmart":{"sn)");
  EXPECT_NE(json.find(R"("IsOnline":false,"lastOnlineDateTime":")"), std::string::npos) << json;
}

TEST_F(AttTest, OperlogUsersAreStoredAndAnnounced) {
  // 李𠀀's second character has a four-byte form, which GBK does not have.
  const std::string body = utils::GB18030Encoder("USER PIN=1\tName=张三\tPri=0\tPasswd=\r\nUSER Name=无号\tPri=0\n"
                                                 "USER PIN=2\tName=李𠀀\tPri=14\tCard=0\r\n")
                               .first;
  // The upload is also printed to standard output, decoded to UTF-8, which the check on the
  // captured text relies on.
  vdr::testkit::CaptureStdout();
  EXPECT_EQ(HandleRtData("A1", "OPERLOG", body), "OK");
  EXPECT_NE(vdr::testkit::CapturedStdout().find("USER PIN=1\tName=张三"), std::string::npos);
  auto users = local::ZKSmartUserService().GetAll();
  ASSERT_TRUE(users.ok());
  // Three USER lines were sent, but the middle one has no PIN and is skipped. Lines may end in
  // CRLF or in LF alone.
  ASSERT_EQ(users->size(), 2u);
  EXPECT_EQ((*users)[0].SN, "A1");
  EXPECT_EQ((*users)[0].PIN, "1");
  EXPECT_EQ((*users)[0].Name, "张三");
  EXPECT_EQ((*users)[0].Pri, "0");
  // This name survives only if the upload is decoded as GB18030; with plain GBK its second
  // character would be lost.
  EXPECT_EQ((*users)[1].Name, "李𠀀");
  EXPECT_EQ((*users)[1].Pri, "14");
  EXPECT_TRUE(logs_.Contains("用户数据已更新"));
}

TEST_F(AttTest, UploadsWithoutUsersStoreNothing) {
  EXPECT_EQ(HandleRtData("A1", "OPERLOG", "OPLOG 4\t0\t2024"), "OK");
  // A USER line counts only in the OPERLOG table; under ATTLOG it is answered and not stored.
  EXPECT_EQ(HandleRtData("A1", "ATTLOG", "USER PIN=9"), "OK");
  EXPECT_EQ(HandleRtData("A1", "OPERLOG", "\x81"), "OK");  // not GB18030: empty
  EXPECT_TRUE(local::ZKSmartUserService().GetAll()->empty());
  EXPECT_FALSE(logs_.Contains("用户数据已更新"));
  // A terminal's report on a command is logged and answered with OK.
  EXPECT_EQ(HandleCmd("A1", "ID=1&Return=0"), "OK");
  EXPECT_TRUE(logs_.Contains("考勤设备: SN=A1  命令执行反馈信息:ID=1&Return=0"));
}

TEST_F(AttTest, MapsAreBounded) {
  // Fills A1's queue to its limit, so the next command is refused and not queued.
  for (size_t k = 0; k < kMaxQueuedCommands; ++k) ASSERT_TRUE(AddCmd("C", "A1").ok());
  EXPECT_EQ(AddCmd("C", "A1").ErrorText(), kTooMany);
  // A serial of 65 characters is refused as well, although nothing is queued for it.
  EXPECT_EQ(AddCmd("C", std::string(65, 'x')).ErrorText(), kTooMany);
  // A poll with such a serial still gets OK but leaves no entry, so the list below stays empty.
  EXPECT_EQ(HeartBeat(std::string(65, 'x'), "h", "p"), "OK");
  EXPECT_TRUE(GetZKSmartOnLineList().empty());
}

}  // namespace
}  // namespace vdr::att
