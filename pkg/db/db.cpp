#include "pkg/db/db.h"

#include <cstdio>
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
std::shared_ptr<Database>& g_db = *g_db_holder;
}  // namespace

std::shared_ptr<Database> Db() {
  std::lock_guard lk(g_mu);
  return g_db;
}

void SetDb(std::shared_ptr<Database> d) {
  std::lock_guard lk(g_mu);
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

Status MigrateQelService() {
  auto d = Db();
  if (!d) return NotOpen();
  if (auto st = AutoMigrate(*d, QelServiceTableDef()); !st.ok()) return st;
  return EnsureReceiveIndex(*d);
}

std::string TimeText(clock::TimePoint t) {
  std::tm tm = clock::LocalTm(t);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string DateText(clock::TimePoint t) { return TimeText(t).substr(0, 10); }

}  // namespace vdr::db
