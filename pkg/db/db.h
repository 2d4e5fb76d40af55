// The local database usbcan.db: its one process-wide handle and its tables.
#pragma once

#include <memory>
#include <string>

#include "pkg/db/orm.h"
#include "pkg/db/sqlite.h"
#include "qellib/common/clock/clock.h"
#include "qellib/common/result/result.h"

namespace vdr::db {

inline constexpr const char* kDatabaseFile = "usbcan.db";

// Table names, in the order Setup creates them.
inline constexpr const char* kDataTable = "DATA";
inline constexpr const char* kQelServiceTable = "QelServiceDATA";
inline constexpr const char* kRoomPlanTable = "ROOM_PLAN";
inline constexpr const char* kTouchSmartConfigDataTable = "TOUCH_SMART_CONFIG_DATA";
inline constexpr const char* kZKSmartTable = "ZK_SMART";
inline constexpr const char* kZKSmartUserTable = "ZK_SMART_USER";
inline constexpr const char* kSmartModuleOnlineTable = "SMART_MODULE_ONLINE";

// Opens `path` (usbcan.db in the working directory by default), sets the pool limits,
// switches statement logging on in test mode and creates every missing table. An
// existing table is never altered here. On failure logs
// "打开数据源数据库错误, the error is ..." and returns the error.
Status Setup(bool test_mode, const std::string& path = kDatabaseFile);
// Setup at start, for a store that may be damaged: when the file cannot be opened as a
// database or fails SQLite's integrity check, it is set aside with its WAL files (renamed
// to "<path>.damaged-YYYYMMDD-HHMMSS" and that name followed by "-wal" and "-shm"), the
// Error line "本地数据库 <path> 已损坏（<why>），已改名为 <name> 保留，改用新建的空库" is
// written to the log and to standard error, and a new store is set up. Any other failure
// (a folder that cannot be written, a full disk) leaves the file alone and is returned.
Status SetupOrSetAside(bool test_mode, const std::string& path = kDatabaseFile);
// Whether an opened store passes SQLite's integrity check; the first fault it reports
// (code invalid) otherwise.
Status CheckIntegrity(Database& d);
// Brings the assistant-job table up to its current columns (adds the missing ones).
Status MigrateQelService();
// The process-wide handle set by Setup (nullptr before).
std::shared_ptr<Database> Db();
// Replaces the handle (tests); nullptr closes it.
void SetDb(std::shared_ptr<Database> d);
// Closes the handle at shut-down.
void Close();

// Local time in the 19-character form "2024-05-10 14:03:09".
std::string TimeText(clock::TimePoint t);
// The calendar date alone, "2024-05-10".
std::string DateText(clock::TimePoint t);

}  // namespace vdr::db
