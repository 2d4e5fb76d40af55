/*
 * Asks SQLite's own catalogue which tables and columns exist, so that EnsureTable and AutoMigrate
 * can choose between creating, extending and leaving a table alone.
 */
#include "pkg/db/orm.h"

#include <cctype>

namespace vdr::db {

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // The casts matter for bytes above 127: a negative char passed to tolower is undefined
  // behaviour.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

Result<bool> HasTable(Database& db, const std::string& name) {
  auto rows = db.Query("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?", {Value(name)});
  if (!rows.ok()) return rows.error();
  return !rows.value().empty() && AsInt(rows.value().front().front()) > 0;
}

Result<std::vector<std::string>> TableColumns(Database& db, const std::string& name) {
  // A table that does not exist yields an empty list, not an error.
  auto rows = db.Query("SELECT name FROM pragma_table_info(?)", {Value(name)});
  if (!rows.ok()) return rows.error();
  std::vector<std::string> out;
  for (const auto& r : rows.value()) out.push_back(AsText(r.front()));
  return out;
}

}  // namespace vdr::db
