/*
 * Opens the local SQLite store, publishes it as the process-wide handle and creates its tables,
 * starting afresh when the file is damaged. SetupOrSetAside runs Setup and then CheckIntegrity; an
 * error of code invalid from either leads to the rename and a second Setup. Db() hands out a
 * shared pointer, so a caller holding one keeps its database alive after SetDb has installed
 * another.
 */
#include "pkg/db/db.h"

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "pkg/db/model.h"
#include "pkg/db/qel_service.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::db {
namespace {
std::mutex g_mu;
// Never destroyed: pool tasks may still store records while the process exits.
NoDestroy<std::shared_ptr<Database>> g_db_holder;
// Must stay below g_db_holder, which has to be constructed before this reference is bound to its
// content.
std::shared_ptr<Database>& g_db = *g_db_holder;
}  // namespace

std::shared_ptr<Database> Db() {
  std::lock_guard lk(g_mu);
  return g_db;
}

void SetDb(std::shared_ptr<Database> d) {
  std::lock_guard lk(g_mu);
  // If this drops the last reference to the old Database, it is destroyed while g_mu is held, so
  // its destructor must not call Db() or SetDb().
  g_db = std::move(d);
}

void Close() { SetDb(nullptr); }

Status Setup(bool test_mode, const std::string& path) {
  auto opened = Database::Open(path);
  if (!opened.ok()) {
    qellog::Error("打开数据源数据库错误, the error is " + opened.ErrorText());
    return opened.error();
  }
  auto d = opened.value();
  d->SetMaxIdleConns(1);
  d->SetMaxOpenConns(5);
  d->SetConnMaxLifetime(std::chrono::seconds(300));
  d->SetLogStatements(test_mode);
  // Published before the tables exist: when a table step below fails, Setup returns the error with
  // Db() already set.
  SetDb(d);

  // Created in this order, each only when missing.
  if (auto s = DataModelTable(d).InitDB(); !s.ok()) return s;
  if (auto s = QelServiceTable(d).InitDB(); !s.ok()) return s;
  for (const char* name : {kRoomPlanTable, kTouchSmartConfigDataTable, kZKSmartTable, kZKSmartUserTable,
                           kSmartModuleOnlineTable}) {
    if (auto s = KeyValueModel(name, d).InitDB(); !s.ok()) return s;
  }
  return {};
}

Status CheckIntegrity(Database& d) {
  auto rows = d.Query("PRAGMA quick_check");
  if (!rows.ok()) return rows.error();
  // A sound file gives exactly one row, "ok". Otherwise the first row's text becomes the error,
  // while a query that fails keeps its own error and code.
  if (rows.value().size() == 1 && !rows.value()[0].empty() && AsText(rows.value()[0][0]) == "ok") return {};
  std::string fault = rows.value().empty() || rows.value()[0].empty() ? "quick_check gave nothing" : AsText(rows.value()[0][0]);
  return Error(fault, ErrorCode::kInvalid);
}

namespace {

// Opened and checked: an error of code invalid means the file is damaged.
Status SetupChecked(bool test_mode, const std::string& path) {
  if (auto st = Setup(test_mode, path); !st.ok()) return st;
  return CheckIntegrity(*Db());
}

// "usbcan.db.damaged-20240510-140309"; a name already taken gets "-2", "-3", ...
std::string SetAsideName(const std::string& path) {
  const std::tm tm = clock::LocalTm(clock::Now());
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string name = path + ".damaged-" + stamp;
  std::error_code ec;
  // If the plain name and "-2" both exist, the loop tests those two, finds "-3" free and stops
  // there. The search ends at "-99".
  for (int k = 2; std::filesystem::exists(name, ec) && k < 100; ++k) name = path + ".damaged-" + stamp + "-" + std::to_string(k);
  return name;
}

}  // namespace

Status SetupOrSetAside(bool test_mode, const std::string& path) {
  Status st = SetupChecked(test_mode, path);
  if (st.ok() || !st.FailedWith(ErrorCode::kInvalid)) return st;
  // The handle on the damaged file is closed before the file moves.
  SetDb(nullptr);
  const std::string aside = SetAsideName(path);
  std::error_code ec;
  std::filesystem::rename(path, aside, ec);
  // The handle was cleared above, so after this return Db() gives nullptr until another setup
  // succeeds.
  if (ec) return Error(st.ErrorText() + "; rename " + path + " " + aside + ": " + ec.message());
  // The damaged store's journal goes with it: one left behind would be replayed into the new
  // store. What cannot be moved is removed.
  for (const char* wal : {"-wal", "-shm"}) {
    std::error_code e;
    if (!std::filesystem::exists(path + wal, e)) continue;
    std::filesystem::rename(path + wal, aside + wal, e);
    // The comma expression runs only after a failed rename: remove overwrites e and the second
    // operand tests that new result, so an error is returned only when removal failed too.
    if (e && (std::filesystem::remove(path + wal, e), e))
      return Error(st.ErrorText() + "; rename " + path + wal + ": " + e.message());
  }
  const std::string line = "本地数据库 " + path + " 已损坏（" + st.ErrorText() + "），已改名为 " + aside + " 保留，改用新建的空库";
  qellog::StdLog(line);
  qellog::Error(line);
  return Setup(test_mode, path);
}

Status MigrateQelService() {
  auto d = Db();
  if (!d) return NotOpen();
  if (auto st = AutoMigrate(*d, QelServiceTableDef()); !st.ok()) return st;
  // Comes after AutoMigrate because the index needs the receiveDateTime column.
  return EnsureReceiveIndex(*d);
}

// Zero-padded fields from year down to second make text order equal time order, which the job
// queries need when they compare receiveDateTime as strings.
std::string TimeText(clock::TimePoint t) {
  std::tm tm = clock::LocalTm(t);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string DateText(clock::TimePoint t) { return TimeText(t).substr(0, 10); }

}  // namespace vdr::db
