/*
 * Exercises the local SQLite store on real files in a temporary folder: opening and repair, the
 * key-value tables, the job table with its time windows, migration and acknowledgements. The open
 * store, the acknowledgement publisher and its runner are shared by the whole process, so the
 * fixtures open the store before a test and reset all three after it. The fixtures build on one
 * another: the plain store, then a fixed clock with a job table, then a recording publisher. Tests
 * of a restart call Close and then set the store up again on the same folder, which is the order a
 * new start would follow.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "pkg/db/db.h"
#include "pkg/db/model.h"
#include "pkg/db/qel_service.h"
#include "tests/support/testsupport.h"

namespace vdr::db {
namespace {

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(db::Setup(false).ok()); }
  void TearDown() override {
    // Both hooks outlive a fixture, and DbAckTest's publisher captures its fixture by pointer, so
    // they are cleared before that object goes.
    SetAckPublisher(nullptr);
    SetAckRunner(nullptr);
    Close();
  }
  std::vector<std::string> Tables() {
    // rowid follows the order of creation in a fresh database, which lets a test compare the order
    // of the tables and not just their names.
    auto rows = Db()->Query("SELECT name FROM sqlite_master WHERE type='table' ORDER BY rowid");
    std::vector<std::string> out;
    for (auto& r : rows.value()) out.push_back(AsText(r[0]));
    return out;
  }
  // Built before SetUp and destroyed after TearDown, so the store's relative file name falls
  // inside this folder and the store is closed before the folder goes.
  testkit::TempWorkDir dir_;
};

TEST_F(DbTest, SetupCreatesTheSevenTablesInOrder) {
  EXPECT_EQ(Tables(), (std::vector<std::string>{"DATA", "QelServiceDATA", "ROOM_PLAN", "TOUCH_SMART_CONFIG_DATA",
                                                "ZK_SMART", "ZK_SMART_USER", "SMART_MODULE_ONLINE"}));
  auto mode = Db()->Query("PRAGMA journal_mode");
  EXPECT_EQ(AsText(mode.value()[0][0]), "wal");
}

// The row is saved in a table that is not dropped: if Setup made all tables anew, the count would
// still be seven but the row would be gone.
TEST_F(DbTest, StartWithMissingTableCreatesOnlyThatOneAndKeepsRows) {
  ASSERT_TRUE(DataModelTable().Save("usbcan-config", {"", "{\"a\":1}"}).ok());
  ASSERT_TRUE(Db()->Exec("DROP TABLE \"ZK_SMART\"").ok());
  Close();
  ASSERT_TRUE(db::Setup(false).ok());
  EXPECT_EQ(Tables().size(), 7u);
  auto row = DataModelTable().Get("usbcan-config");
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(row->Value, "{\"a\":1}");
}

// 4096 bytes of 'x' carry no SQLite header. SQLite notices this when it first reads the file, so
// Setup must report failures of its first statements too, not just of opening.
TEST_F(DbTest, SetupOnAFileThatIsNoDatabaseFailsAndLogs) {
  Close();
  dir_.WriteFile("broken.db", std::string(4096, 'x'));
  testkit::LogCapture logs;
  Status st = db::Setup(false, "broken.db");
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(logs.Contains("打开数据源数据库错误, the error is " + st.ErrorText()));
}

// At start a damaged file is set aside and a new store made; a store that is whole, and a
// failure that is not damage (the folder is missing), leave the file where it is.
TEST_F(DbTest, OnlyADamagedStoreIsSetAside) {
  Close();
  ASSERT_TRUE(db::SetupOrSetAside(false).ok());
  ASSERT_TRUE(DataModelTable().Save("usbcan-config", {"", "{\"a\":1}"}).ok());
  Close();
  // A second start on a whole store: finding the row again shows that the file was reopened and
  // not replaced.
  ASSERT_TRUE(db::SetupOrSetAside(false).ok());
  EXPECT_TRUE(DataModelTable().Get("usbcan-config").ok());
  Close();

  EXPECT_FALSE(db::SetupOrSetAside(false, "missing-folder/usbcan.db").ok());

  // Overwrites the good store of the first part while it is closed. The key that was found before
  // must now be missing, which tells the new store from the old one.
  dir_.WriteFile("usbcan.db", std::string(4096, 'x'));
  testkit::LogCapture logs;
  ASSERT_TRUE(db::SetupOrSetAside(false).ok());
  EXPECT_EQ(Tables().size(), 7u);
  EXPECT_FALSE(DataModelTable().Get("usbcan-config").ok());
  std::string aside;
  // The name's ending is not known beforehand, so the file is found by its prefix, and the log
  // line must then give that exact name.
  for (const auto& e : std::filesystem::directory_iterator(dir_.Path()))
    if (e.path().filename().string().starts_with("usbcan.db.damaged-")) aside = e.path().filename().string();
  ASSERT_FALSE(aside.empty());
  EXPECT_TRUE(logs.Contains("本地数据库 usbcan.db 已损坏（file is not a database），已改名为 " + aside +
                            " 保留，改用新建的空库"));
}

// The first argument decides the row's key; the Key inside the record is ignored, so the second
// save updates A1 and adds no second row.
TEST_F(DbTest, KeyValueSaveInsertsThenUpdatesOneRow) {
  auto t = ZKSmart();
  ASSERT_TRUE(t.Save("A1", {"", "first"}).ok());
  ASSERT_TRUE(t.Save("A1", {"other-key-ignored", "second"}).ok());
  auto all = t.GetAll();
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].Key, "A1");
  EXPECT_EQ((*all)[0].Value, "second");
}

TEST_F(DbTest, KeyValueEmptyKeyChangesNothing) {
  auto t = DataModelTable();
  Status st = t.Save("", {"", "v"});
  EXPECT_EQ(st.ErrorText(), "Key cannot be empty");
  EXPECT_TRUE(t.GetAll()->empty());
}

// A missing key is an error for Get but not for Delete, which succeeds whether or not there was a
// row.
TEST_F(DbTest, KeyValueGetAndDeleteOfMissingKey) {
  auto t = SmartModuleOnline();
  auto r = t.Get("12");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.ErrorText(), "record not found");
  EXPECT_TRUE(r.FailedWith(ErrorCode::kNotFound));
  EXPECT_TRUE(IsNotFound(r.error()));
  EXPECT_TRUE(t.Delete("12").ok());
  ASSERT_TRUE(t.Save("12", {"", "x"}).ok());
  EXPECT_TRUE(t.Delete("12").ok());
  EXPECT_FALSE(t.Get("12").ok());
}

// The text would end a quoted literal and drop DATA if it were pasted into the SQL. Coming back
// unchanged, as key and as value, with seven tables left, it was handled purely as data.
TEST_F(DbTest, ValuesNeverChangeTheStatement) {
  auto t = ZKSmartUser();
  const std::string evil = "x'); DROP TABLE \"DATA\"; --";
  ASSERT_TRUE(t.Save(evil, {"", evil}).ok());
  auto r = t.Get(evil);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Value, evil);
  EXPECT_EQ(Tables().size(), 7u);
}

// Eight threads each save the same 20 keys, 160 saves in all. A save tries UPDATE before INSERT,
// so several threads may find no row for a new key at once; none may fail on the duplicate, and 20
// rows remain.
TEST_F(DbTest, ConcurrentSavesOfOneNewKeyAllSucceed) {
  constexpr int kThreads = 8;
  std::atomic<int> failures{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < kThreads; ++i) {
    ts.emplace_back([i, &failures] {
      for (int n = 0; n < 20; ++n) {
        if (!DataModelTable().Save("key-" + std::to_string(n), {"", "v" + std::to_string(i)}).ok()) ++failures;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(DataModelTable().GetAll()->size(), 20u);
}

TEST_F(DbTest, SavedRecordSurvivesSigkillRightAfterSave) {
  // An SQLite connection must not be carried across fork, so the parent closes its own first and
  // the child opens another.
  Close();
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(pipefd[0]);
    // _exit skips destructors and exit handlers, so the child does not tear down the fixture it
    // inherited. The codes 2 to 4 tell which step failed.
    if (!db::Setup(false).ok()) _exit(2);
    if (!DataModelTable().Save("usbcan-config", {"", "{\"kept\":true}"}).ok()) _exit(3);
    char ok = 'k';
    if (write(pipefd[1], &ok, 1) != 1) _exit(4);
    // Keeps the child alive with its store open, so that only the kill ends it and no orderly
    // close can help the row onto disk.
    for (;;) pause();
  }
  // With the parent's copy of the write end closed, a child that exits early gives end of file:
  // read returns 0 and the test fails instead of hanging.
  close(pipefd[1]);
  char c = 0;
  ASSERT_EQ(read(pipefd[0], &c, 1), 1);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(pipefd[0]);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(db::Setup(false).ok());
  auto r = DataModelTable().Get("usbcan-config");
  ASSERT_TRUE(r.ok()) << r.ErrorText();
  EXPECT_EQ(r->Value, "{\"kept\":true}");
}

// The key is new, so one Save logs both statements: the UPDATE that matches no row and the INSERT
// after it.
TEST_F(DbTest, TestModeLogsStatementsButNotTheirValues) {
  Close();
  ASSERT_TRUE(db::Setup(true).ok());
  testkit::LogCapture logs;
  ASSERT_TRUE(DataModelTable().Save("usbcan-config", {"", "{\"defaultPassword\":\"20571346\"}"}).ok());
  EXPECT_TRUE(logs.Contains("UPDATE \"DATA\""));
  EXPECT_TRUE(logs.Contains("INSERT INTO \"DATA\""));
  EXPECT_FALSE(logs.Contains("20571346"));
}

TEST_F(DbTest, NormalModeLogsNoStatements) {
  testkit::LogCapture logs;
  ASSERT_TRUE(DataModelTable().Save("k", {"", "v"}).ok());
  EXPECT_EQ(logs.Count("INSERT"), 0);
}

// --- assistant jobs ------------------------------------------------------------------

QelServiceModel Job(const std::string& id, const std::string& computer, const std::string& at, int64_t state = 0,
                    const std::string& topic = "") {
  QelServiceModel m;
  m.ID = id;
  m.MsgType = "语音";
  m.Computer = computer;
  m.ReceiveDateTime = at;
  m.State = state;
  m.TopicName = topic;
  // Differs from the ID on purpose, so a test can tell which of the two was published: job J has
  // print ID P-J.
  m.PrintID = "P-" + id;
  m.Value = "{}";
  return m;
}

// Keeps the order of the rows, so comparing the result checks sorting as well as selection.
std::vector<std::string> Ids(const std::vector<QelServiceModel>& rows) {
  std::vector<std::string> out;
  for (auto& r : rows) out.push_back(r.ID);
  return out;
}

// Waiting jobs and day limits are reckoned from the current time, so the clock stands still unless
// a test advances it.
class DbQelServiceTest : public DbTest {
 protected:
  // 2024-05-10 14:00:00 local.
  testkit::FakeClockScope clock_{clock::FromLocal(2024, 5, 10, 14, 0, 0)};
  QelServiceTable jobs_;
};

// At 14:00:00 the window starts at 13:55:00, so J1 is inside and J2 is out. GetWait,
// GetWaitByComputer and Get apply the window; GetCheck, GetAll and the period query still find J2.
TEST_F(DbQelServiceTest, WaitingWindowIsFiveMinutes) {
  ASSERT_TRUE(jobs_.Save("J1", Job("J1", "PC1", "2024-05-10 13:55:01")).ok());  // 4 min 59 s ago
  ASSERT_TRUE(jobs_.Save("J2", Job("J2", "PC1", "2024-05-10 13:54:59")).ok());  // 5 min 1 s ago
  EXPECT_EQ(Ids(jobs_.GetWait().value()), std::vector<std::string>{"J1"});
  EXPECT_EQ(Ids(jobs_.GetWaitByComputer("PC1").value()), std::vector<std::string>{"J1"});
  EXPECT_EQ(jobs_.Get("J1")->size(), 1u);
  EXPECT_TRUE(jobs_.Get("J2")->empty());
  EXPECT_TRUE(jobs_.GetCheck("J2").ok());
  EXPECT_EQ(jobs_.GetAll()->size(), 2u);
  EXPECT_EQ(jobs_.GetByDateTimeAndState("2024-05-10 00:00:00", "2024-05-10 23:59:59", 0)->size(), 2u);

  clock_->Advance(std::chrono::seconds(2));  // J1 now 5 min 1 s old
  EXPECT_TRUE(jobs_.GetWait()->empty());
  EXPECT_TRUE(jobs_.Get("J1")->empty());
}

// Computer names sort by byte value, so PC1 and PC2 come before pc1. Within PC1, c at 13:58:00
// precedes b at 13:59:30, and e is left out because its state is 1.
TEST_F(DbQelServiceTest, WaitingOrderIsComputerThenArrivalAndComputerMatchesExactly) {
  ASSERT_TRUE(jobs_.Save("a", Job("a", "PC2", "2024-05-10 13:59:00")).ok());
  ASSERT_TRUE(jobs_.Save("b", Job("b", "PC1", "2024-05-10 13:59:30")).ok());
  ASSERT_TRUE(jobs_.Save("c", Job("c", "PC1", "2024-05-10 13:58:00")).ok());
  ASSERT_TRUE(jobs_.Save("d", Job("d", "pc1", "2024-05-10 13:58:00")).ok());
  ASSERT_TRUE(jobs_.Save("e", Job("e", "PC1", "2024-05-10 13:58:30", 1)).ok());
  EXPECT_EQ(Ids(jobs_.GetWait().value()), (std::vector<std::string>{"c", "b", "a", "d"}));
  EXPECT_EQ(Ids(jobs_.GetWaitByComputer("PC1").value()), (std::vector<std::string>{"c", "b"}));
}

// Rows come newest first and a state of -1 means any state. Both s and e lie exactly on the ends
// and are included; x, one second later, is not.
TEST_F(DbQelServiceTest, PeriodQueryIncludesBothEndsAndFiltersState) {
  ASSERT_TRUE(jobs_.Save("s", Job("s", "PC", "2024-05-01 00:00:00", 0)).ok());
  ASSERT_TRUE(jobs_.Save("m", Job("m", "PC", "2024-05-02 12:00:00", 1)).ok());
  ASSERT_TRUE(jobs_.Save("e", Job("e", "PC", "2024-05-03 00:00:00", 0)).ok());
  ASSERT_TRUE(jobs_.Save("x", Job("x", "PC", "2024-05-03 00:00:01", 0)).ok());
  const std::string from = "2024-05-01 00:00:00", to = "2024-05-03 00:00:00";
  EXPECT_EQ(Ids(jobs_.GetByDateTimeAndState(from, to, -1).value()), (std::vector<std::string>{"e", "m", "s"}));
  EXPECT_EQ(Ids(jobs_.GetByDateTimeAndState(from, to, 0).value()), (std::vector<std::string>{"e", "s"}));
  EXPECT_EQ(Ids(jobs_.GetByDateTimeAndState(from, to, 1).value()), (std::vector<std::string>{"m"}));
  EXPECT_EQ(Ids(jobs_.GetAll().value()), (std::vector<std::string>{"x", "e", "m", "s"}));
}

// Three days before 2024-05-10 is 2024-05-07, and the cut is at its midnight, not at 14:00: one
// second earlier is deleted, midnight itself stays.
TEST_F(DbQelServiceTest, DeleteByDayKeepsTheWholeDayThreeDaysBack) {
  ASSERT_TRUE(jobs_.Save("old", Job("old", "PC", "2024-05-06 23:59:59")).ok());
  ASSERT_TRUE(jobs_.Save("kept", Job("kept", "PC", "2024-05-07 00:00:00")).ok());
  ASSERT_TRUE(jobs_.DeleteByDay(3).ok());
  EXPECT_EQ(Ids(jobs_.GetAll().value()), std::vector<std::string>{"kept"});
}

TEST_F(DbQelServiceTest, SaveAndUpdateRefuseAnEmptyId) {
  EXPECT_EQ(jobs_.Save("", Job("", "PC", "2024-05-10 13:59:00")).ErrorText(), "ID cannot be empty");
  EXPECT_EQ(jobs_.Update("", "desk").ErrorText(), "ID cannot be empty");
  EXPECT_TRUE(jobs_.GetAll()->empty());
}

class DbAckTest : public DbQelServiceTest {
 protected:
  void SetUp() override {
    DbQelServiceTest::SetUp();
    // Runs the acknowledgement inside Update itself, so published_ is complete when Update returns
    // and needs no lock or waiting.
    SetAckRunner([](std::function<void()> f) { f(); });
    SetAckPublisher([this](const std::string& topic, const std::string& payload) {
      published_.emplace_back(topic, payload);
    });
  }
  std::vector<std::pair<std::string, std::string>> published_;
};

TEST_F(DbAckTest, UpdateMarksHandledAndPublishesThePrintId) {
  ASSERT_TRUE(jobs_.Save("J", Job("J", "PC", "2024-05-10 13:59:00", 0, "shop/ack")).ok());
  ASSERT_TRUE(jobs_.Update("J", "desk-1").ok());
  auto row = jobs_.GetCheck("J");
  EXPECT_EQ(row->State, 1);
  EXPECT_EQ(row->ClientName, "desk-1");
  EXPECT_EQ(row->EndDateTime, "2024-05-10 14:00:00");
  ASSERT_EQ(published_.size(), 1u);
  EXPECT_EQ(published_[0], (std::pair<std::string, std::string>{"shop/ack", "P-J"}));

  clock_->Advance(std::chrono::seconds(30));  // handled again: overwritten
  ASSERT_TRUE(jobs_.Update("J", "desk-2").ok());
  EXPECT_EQ(jobs_.GetCheck("J")->ClientName, "desk-2");
  EXPECT_EQ(jobs_.GetCheck("J")->EndDateTime, "2024-05-10 14:00:30");
}

// An unknown ID is an error, while an empty topic is not: the job is still marked handled and only
// the message is left out.
TEST_F(DbAckTest, UpdateOfUnknownIdOrEmptyTopicPublishesNothing) {
  EXPECT_EQ(jobs_.Update("nope", "desk").ErrorText(), "record not found");
  ASSERT_TRUE(jobs_.Save("J", Job("J", "PC", "2024-05-10 13:59:00")).ok());
  ASSERT_TRUE(jobs_.Update("J", "desk").ok());
  EXPECT_EQ(jobs_.GetCheck("J")->State, 1);
  EXPECT_TRUE(published_.empty());
}

TEST_F(DbAckTest, FailedWriteIsReportedAndNotAcknowledged) {
  ASSERT_TRUE(jobs_.Save("J", Job("J", "PC", "2024-05-10 13:59:00", 0, "shop/ack")).ok());
  // Makes each later UPDATE of the table fail with a known text. It comes after Save, so the job
  // is already stored; its state must stay 0 and nothing may be published.
  ASSERT_TRUE(Db()->Exec("CREATE TRIGGER no_update BEFORE UPDATE ON \"QelServiceDATA\" "
                         "BEGIN SELECT RAISE(ABORT, 'disk is full'); END")
                  .ok());
  Status st = jobs_.Update("J", "desk");
  EXPECT_EQ(st.ErrorText(), "disk is full");
  EXPECT_TRUE(published_.empty());
  EXPECT_EQ(jobs_.GetCheck("J")->State, 0);
}

// The old table has three columns and one row. After migration there are 13, and a column the row
// never had reads as empty text, not as an error.
TEST_F(DbTest, MigrationAddsMissingColumnsAndKeepsRows) {
  ASSERT_TRUE(Db()->Exec("DROP TABLE \"QelServiceDATA\"").ok());
  ASSERT_TRUE(Db()->Exec("CREATE TABLE \"QelServiceDATA\" (\"id\" TEXT PRIMARY KEY, \"value\" TEXT, "
                         "\"state\" INTEGER)")
                  .ok());
  ASSERT_TRUE(Db()->Exec("INSERT INTO \"QelServiceDATA\" VALUES ('old', '{}', 0)").ok());
  Close();
  ASSERT_TRUE(db::Setup(false).ok());  // an older table never stops the start
  ASSERT_TRUE(MigrateQelService().ok());
  auto cols = TableColumns(*Db(), "QelServiceDATA");
  EXPECT_EQ(cols->size(), 13u);
  auto row = QelServiceTable().GetCheck("old");
  ASSERT_TRUE(row.ok()) << row.ErrorText();
  EXPECT_EQ(row->Value, "{}");
  EXPECT_EQ(row->ReceiveDateTime, "");
  ASSERT_TRUE(MigrateQelService().ok());  // a second run changes nothing
  EXPECT_EQ(TableColumns(*Db(), "QelServiceDATA")->size(), 13u);
  auto idx = Db()->Query("SELECT count(*) FROM sqlite_master WHERE type='index' AND tbl_name='QelServiceDATA' "
                         "AND name='idx_QelServiceDATA_receiveDateTime'");
  EXPECT_EQ(AsInt(idx.value()[0][0]), 1);
}

// Every part is padded with zeros to a fixed width, so comparing two such texts gives the same
// order as comparing the times.
TEST(DbTimeText, NineteenCharacterLocalForm) {
  auto t = clock::FromLocal(2024, 5, 10, 4, 3, 9);
  EXPECT_EQ(TimeText(t), "2024-05-10 04:03:09");
  EXPECT_EQ(DateText(t), "2024-05-10");
}

// Uses no fixture, so nothing has opened the store. A closed store has its own error code and must
// not pass for a missing record.
TEST(DbNotOpen, OperationsBeforeSetupFail) {
  Close();
  auto got = DataModelTable().Get("x");
  EXPECT_EQ(got.ErrorText(), "sql: database is closed");
  EXPECT_TRUE(got.FailedWith(ErrorCode::kClosed));
  EXPECT_FALSE(IsNotFound(got.error()));
  EXPECT_FALSE(QelServiceTable().GetAll().ok());
}

}  // namespace
}  // namespace vdr::db

namespace vdr::db {
namespace {

// No runner is set here, so the publisher may run on another thread. The shared promise lives as
// long as the lambda needs it, and holds the value even if it is set before the future is taken.
TEST_F(DbTest, AcknowledgementRunsBesideTheCallerByDefault) {
  auto got = std::make_shared<std::promise<std::string>>();
  SetAckPublisher([got](const std::string& topic, const std::string& payload) { got->set_value(topic + "|" + payload); });
  QelServiceModel m;
  m.ReceiveDateTime = TimeText(clock::Now());
  m.TopicName = "k7/ack";
  m.PrintID = "P1";
  QelServiceTable jobs;
  ASSERT_TRUE(jobs.Save("J", m).ok());
  ASSERT_TRUE(jobs.Update("J", "desk").ok());
  auto f = got->get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(f.get(), "k7/ack|P1");
}

}  // namespace
}  // namespace vdr::db
